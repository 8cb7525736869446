#pragma once

#include <QList>
#include <QString>

#include "HostStations.h"
#include "uClock.h"

class TObserveServer;

// The host's status folder as read for the requests of one moment: read afresh when the last reading is older
// than a second, so a page of hundreds of stations and a scrape arriving together read each file once.
class THostFolder {
public:
    explicit THostFolder(QString folder) : FFolder(std::move(folder)) {}
    const QList<THostStation>& Stations();
    const THostStation* Station(const QString& site);
    QString Folder() const { return FFolder; }

private:
    QString FFolder;
    TTick FReadAt = 0;
    QList<THostStation> FStations;
};

// "/" the page of every station, "/stations.json" what it shows, "/metrics", "/healthz", and under
// "/station/<site>/" the station's own page with its status, hours and log as the files give them.
void AddHostRoutes(TObserveServer& server, THostFolder& folder);
