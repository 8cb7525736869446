#include "TMetricsFile.h"

#include <exception>

#include "MetricsText.h"
#include "WholeFile.h"
#include "uGenericLogger.h"

namespace {
// The collector runs as a user of its own and the text holds nothing secret: readable by all, whatever the
// service's UMask= (0027 would leave it to the group vantrel).
constexpr int MetricsFileMode = 0644;
} // namespace

TMetricsFile::TMetricsFile(const QString& path, TSnapshotProvider snapshot, TFileWorker* worker, QObject* parent)
    : QObject(parent), FPath(path), FSnapshot(std::move(snapshot)) {
    if (worker) {
        FWrite = new TLatestWrite(
            *worker, [](const TLatestWrite::TFile& file) { return WriteOrRemoveWhole(file, MetricsFileMode); },
            this);
        FWrite->Done = [this](const QList<TLatestWrite::TOutcome>& outcomes) {
            try {
                for (const TLatestWrite::TOutcome& outcome : outcomes)
                    NoteOutcome(outcome.error.isEmpty(), outcome.error);
            } catch (const std::exception&) {
                // Only its log line failed; the next round tries again.
            }
        };
    }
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
    const QByteArray text = MetricsText(FSnapshot());
    if (FWrite) {
        FWrite->Write({{FPath, text}});
        return true;
    }
    const QString error = WriteOrRemoveWhole({FPath, text}, MetricsFileMode);
    NoteOutcome(error.isEmpty(), error);
    return error.isEmpty();
}

void TMetricsFile::NoteOutcome(bool ok, const QString& error) {
    if (ok) {
        if (!FError.isEmpty()) {
            FError.clear();
            MainLog(QStringLiteral("Metrics file written again: ") + FPath);
        }
        return;
    }
    if (FError.isEmpty()) {
        FError = error;
        MainLog(QStringLiteral("?Cannot write the metrics file ") + FPath + QStringLiteral(": ") + FError +
                QStringLiteral("; trying again every 15 s, capture goes on"));
    }
}
