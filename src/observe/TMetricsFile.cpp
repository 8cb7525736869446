#include "TMetricsFile.h"

#include <QSaveFile>
#include <exception>

#include "MetricsText.h"
#include "uGenericLogger.h"

TMetricsFile::TMetricsFile(const QString& path, TSnapshotProvider snapshot, QObject* parent)
    : QObject(parent), FPath(path), FSnapshot(std::move(snapshot)) {
    FTimer.setInterval(IntervalMs);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        try {
            WriteNow();
        } catch (const std::exception&) {
            // Only its log line failed; the next round tries again.
        }
    });
    FTimer.start();
}

bool TMetricsFile::WriteNow() {
    // QSaveFile writes a temporary file beside the target and renames it over the target at commit.
    QSaveFile file(FPath);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(MetricsText(FSnapshot())) >= 0 && file.commit();
    if (ok) {
        if (!FError.isEmpty()) {
            FError.clear();
            MainLog(QStringLiteral("Metrics file written again: ") + FPath);
        }
        return true;
    }
    if (FError.isEmpty()) {
        FError = file.errorString().isEmpty() ? QStringLiteral("unknown error") : file.errorString();
        MainLog(QStringLiteral("?Cannot write the metrics file ") + FPath + QStringLiteral(": ") + FError +
                QStringLiteral("; trying again every 15 s, capture goes on"));
    }
    return false;
}
