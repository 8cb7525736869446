#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include "StationRoutes.h"
#include "TFileWorker.h"
#include "TLatestWrite.h"
#include "uClock.h"

// Keeps the station's /status.json and /metrics texts as <site>.json and <site>.prom in a folder that a host's
// page reads for all of its stations; the json also carries the station's /hours.json as "hours". Each file is replaced
// whole by a rename, every 5 s, and both are removed at a clean stop, so a file left behind means its station did not
// stop cleanly. A folder that cannot be written is logged once, and once when it can again; capture is never held up.
class TStatusDir : public QObject {
    Q_OBJECT
public:
    // Often enough for a page that shows a hundred stations to look live, rarely enough that those hundred cost
    // the host next to nothing: two small files each in a memory-backed folder.
    static constexpr int IntervalMs = 5000;

    // worker: where the files are written; none: on the caller's thread.
    TStatusDir(const QString& folder, const QString& site, TSnapshotProvider snapshot, TFileWorker* worker = nullptr,
               QObject* parent = nullptr);
    // Both texts made now, written now or, with a worker, on it; false when a write here failed (the reason then
    // in LastError). A write on the worker that has not started yet takes the newer texts instead.
    bool WriteNow();
    // No more rounds; both files removed, with a worker after the writes before. For a clean stop.
    void Remove();
    QString Folder() const { return FFolder; }
    QString JsonPath() const { return FJsonPath; }
    QString MetricsPath() const { return FMetricsPath; }
    QString LastError() const { return FError; }

private:
    void NoteOutcome(const QString& error);
    QJsonObject HoursOf(const TStationSnapshot& snapshot);

    QString FFolder;
    QString FJsonPath;
    QString FMetricsPath;
    TSnapshotProvider FSnapshot;
    QTimer FTimer;
    bool FRemoved = false;
    QString FError;                 // the failure logged; empty while the files are written
    TLatestWrite* FWrite = nullptr; // a child; none without a worker
    // The record file's tail is read again only when an hour is added or begins, or after a while.
    QString FHoursKey;
    TTick FHoursRead = 0;
    QJsonObject FHours;
};
