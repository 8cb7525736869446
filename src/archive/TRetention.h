#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#include "TDateTime.h"

struct TRetentionRequest {
    QString folder;          // the output folder
    QString site;            // normalised, four characters
    qint64 currentHour = -1; // GPS hour index: files of this hour and later are never touched
    TDateTime gpsNow = 0;
    TDateTime utcNow = 0;
    int keepDays = 0;      // 0: no age limit
    qint64 minFreeMB = 0;  // 0: no free-space floor
    qint64 heldBytes = -1; // >= 0: capture data waiting for room, wanted free on top of the floor
    QSet<QString> keep;    // base names still in work (being compressed, hook not yet done)
};

struct TRetentionDeletion {
    QString name;
    qint64 size = 0;
    bool forSpace = false; // deleted for free space rather than age
};

struct TRetentionResult {
    QList<TRetentionDeletion> deleted;
    QStringList problems;
    bool spaceShort = false; // still below the floor with nothing left to delete
};

// Deletes completed capture files of one site: those older than the age limit, then the oldest while the
// file system has less free space than the floor (and the held bytes, when told of them). Only names of the site's
// capture files are candidates
// ("<site><day><hour>_<year>.cap" and ".cap.gz"); a file counts as old only when both its hour and its
// modification time are. Runs on a worker thread: it touches files only.
class TRetention {
public:
    using TFreeBytes = std::function<qint64(const QString& folder)>;
    static TRetentionResult Apply(const TRetentionRequest& request, const TFreeBytes& freeBytes);
};
