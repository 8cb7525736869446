#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "StationRoutes.h"

// Writes the metrics text to a file every 15 s for a collector that reads files: each time to a temporary
// file in the same folder, renamed over the old one, so a reader never sees half a file. A failure is logged
// once, not every time, and the file's return once; capture is never held up.
class TMetricsFile : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 15000;

    TMetricsFile(const QString& path, TSnapshotProvider snapshot, QObject* parent = nullptr);
    // Writes now; false when it failed (the reason then in LastError).
    bool WriteNow();
    QString Path() const { return FPath; }
    QString LastError() const { return FError; }

private:
    QString FPath;
    TSnapshotProvider FSnapshot;
    QTimer FTimer;
    QString FError; // the failure logged; empty while the file is written
};
