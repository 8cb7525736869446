#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "HealthCheck.h"

// One station of the host as its two status files show it (<site>.json and <site>.prom, see TStatusDir).
struct THostStation {
    enum class TState { Up, Failing, Down };
    QString site;
    TState state = TState::Down;
    QStringList reasons;    // why it is failing or down; empty while up
    double ageSeconds = -1; // of the older of its two files; -1 when one is missing
    QJsonObject status;     // its /status.json, with "hours"; empty when not read
    QByteArray metrics;     // its /metrics text; empty when down
};

// One of the two files as found: its content (none when missing) and when it was last replaced.
struct THostFile {
    std::optional<QByteArray> content;
    QDateTime modified;
};

// Files older than this are no longer kept up: three rounds of the station's writer missed.
double HostStaleSeconds();

// What the pair says of the station at `now`. A file half written or not valid never fails anything: the station
// is down, "unreadable".
THostStation JudgeStation(const QString& site, const THostFile& json, const THostFile& prom, const QDateTime& now);

// Every <site>.json or <site>.prom of the folder, as pairs, in the order of the sites.
QList<THostStation> ReadHostFolder(const QString& folder, const QDateTime& now);

// One exposition of every station that is not down, each family's HELP and TYPE once, a series without a site
// label given its station's; then vantrel_station_up{site} of every station and vantrel_host_stations.
QByteArray HostMetricsText(const QList<THostStation>& stations);

// 503 naming each station that is down or failing, with why; 200 while none is.
THealth HostHealth(const QList<THostStation>& stations);

// What the host's page shows of each station, small enough for hundreds: {"stations":[…],"stale_after_s":15}.
QByteArray HostStationsJson(const QList<THostStation>& stations, const QDateTime& now);

const char* StateName(THostStation::TState state);
