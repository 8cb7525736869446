#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "StationRoutes.h"
#include "TFileWorker.h"
#include "TLatestWrite.h"

// Writes the metrics text to a file every 15 s for a collector that reads files: each time to a temporary
// file in the same folder, renamed over the old one, so a reader never sees half a file. A failure is logged
// once, not every time, and the file's return once; capture is never held up.
class TMetricsFile : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 15000;

    // worker: where the file is written; none: on the caller's thread.
    TMetricsFile(const QString& path, TSnapshotProvider snapshot, TFileWorker* worker = nullptr,
                 QObject* parent = nullptr);
    // The text made now, written now or, with a worker, on it; false when a write here failed (the reason then in
    // LastError). A write on the worker that has not started yet takes the newer text instead.
    bool WriteNow();
    QString Path() const { return FPath; }
    QString LastError() const { return FError; }

private:
    void NoteOutcome(bool ok, const QString& error);

    QString FPath;
    TSnapshotProvider FSnapshot;
    QTimer FTimer;
    QString FError;                 // the failure logged; empty while the file is written
    TLatestWrite* FWrite = nullptr; // a child; none without a worker
};
