#include "CaptureFlow.h"

#include <QTimer>
#include <cmath>

#include "CaptureBacklog.h"
#include "CaptureCounters.h"
#include "CaptureWriter.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uPacket.h"
#include "uUtility.h"

qint32 LowestFreeSlots = -1;
QString LastFileName;
bool FlushBusy = false;
std::optional<TTick> LastFlushTick;

namespace {
// Shorter, the flush would run for nearly every chunk of a slow stream; an hour is as lazy as any site needs.
const double MinFlushAfterSeconds = 0.05;
const double MaxFlushAfterSeconds = 3600;

std::optional<double> FlushAfterSeconds(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < MinFlushAfterSeconds || seconds > MaxFlushAfterSeconds)
        return std::nullopt;
    return seconds;
}

void NoteFreeSlots(int freeSlots) {
    if (LowestFreeSlots < 0 || freeSlots < LowestFreeSlots)
        LowestFreeSlots = freeSlots;
}

void ScheduleFlush(QTimer& FileTimer, int lazyFlushMs) {
    if (QueueFree() >= UrgentBelowFreeSlots && QueHolding() <= UrgentAboveQueuedBytes) {
        // A pending countdown keeps its time, so a steady stream is still written at least that often.
        if (!FileTimer.isActive())
            RestartTimer(FileTimer, lazyFlushMs);
    } else if (!FileTimer.isActive() || FileTimer.interval() != UrgentFlushMs) {
        // A pending urgent countdown is left to run: restarting it on every chunk of a fast stream would put
        // the flush off until the ring is full.
        RestartTimer(FileTimer, UrgentFlushMs);
    }
}

void MeasureRate(TVantrelFields& fields, qint64 n) {
    try {
        const TTick now = TickNow();
        // The first write after start has no previous one: its rate is taken as 0.
        const double elapsed = LastFlushTick ? SecondsBetween(*LastFlushTick, now) : 0;
        if (!LastFlushTick)
            fields.BPS = 0;
        LastFlushTick = now;
        if (elapsed > 0.001)
            fields.BPS = static_cast<long double>(n) / elapsed;
    } catch (const std::exception& e) {
        MainLog(QStringLiteral("?Exception computing BPS in FileTimer: ") + ErrorText(e));
    }
}

void ReportWritten(TVantrelFields& fields, const QString& name, qint64 n, const TAppendResult& result,
                   TDeferredError& deferred) {
    if (!result.failure.isEmpty()) // only a close fails after every byte went out
        deferred.Run([&] {
            MainLog(QStringLiteral("?Exception flushing data to file ") + name + QStringLiteral(", ") +
                    IntToGrouped(n) + QStringLiteral(" bytes written but not confirmed: ") +
                    ErrorText(EInOutError(result.failure)));
        });
    deferred.Run([&] {
        if (ExtendedLogging())
            XLog(QStringLiteral(">write ") + IntToGrouped(n) + QStringLiteral(" bytes to ") + name);
    });
    deferred.Run([&] { MeasureRate(fields, n); });
}

// Only the first failure of an outage is logged; the retries are silent until the backlog is written.
void NoteFailure(const TCaptureRun& run, const TAppendResult& result, TDeferredError& deferred) {
    Backlog.noSpace = result.noSpace;
    Backlog.error = result.failure;
    if (Backlog.failing)
        return;
    Backlog.failing = true;
    Backlog.failingSince = TickNow();
    Backlog.writtenSinceFailure = 0;
    Backlog.failedFlushes = 0;
    deferred.Run([&] {
        MainLog(QStringLiteral("?Exception flushing data to file ") + run.fn + QStringLiteral(", ") +
                IntToGrouped(run.bytes) + QStringLiteral(" bytes held for retry: ") +
                ErrorText(EInOutError(result.failure)));
    });
}

struct TFlushBusyGuard {
    TFlushBusyGuard() { FlushBusy = true; }
    ~TFlushBusyGuard() { FlushBusy = false; }
    TFlushBusyGuard(const TFlushBusyGuard&) = delete;
    TFlushBusyGuard& operator=(const TFlushBusyGuard&) = delete;
};
} // namespace

QString CheckFlushAfter(const QString& text) {
    return FlushAfterSeconds(text) ? QString() : QStringLiteral("a number of seconds from 0.05 to 3600");
}

int FlushAfterMs(const QString& text) {
    const std::optional<double> seconds = FlushAfterSeconds(text);
    return seconds ? static_cast<int>(std::lround(*seconds * 1000)) : LazyFlushMs;
}

void RestartTimer(QTimer& timer, int intervalMs) {
    timer.stop();
    timer.setInterval(intervalMs);
    timer.start();
}

void QueueReceivedChunk(const QByteArray& S, const QString& captureName, TVantrelFields& fields, QTimer& FileTimer,
                        const TAppendWatcher& watcher, int lazyFlushMs) {
    TDeferredError deferred;
    try {
        fields.TotalRecieveCount += S.size();
        fields.CurrentFilename = captureName;
        if (fields.CurrentFilename != LastFileName) {
            ++fields.FileCount;
            LastFileName = fields.CurrentFilename;
        }
        bool queued = QueueAdd(fields.CurrentFilename, S);
        if (!queued && !FlushBusy) {
            NoteFreeSlots(QueueFree());
            // A log line the flush cannot write must not cost this chunk its freed slot.
            deferred.Run([&] { FlushCycle(fields, FileTimer, watcher); });
            queued = QueueAdd(fields.CurrentFilename, S);
        }
        if (!queued) {
            CaptureCounters.bytesDropped += S.size();
            MainLog(QStringLiteral("Unable to que ") + IntToGrouped(S.size()) + QStringLiteral(" bytes, que full?"));
        } else if (ExtendedLogging()) {
            XLog(QStringLiteral("+Added ") + PadLeft(IntToGrouped(S.size()), 7, QLatin1Char(' ')) +
                 QStringLiteral(" bytes for ") + fields.CurrentFilename + QStringLiteral(", ") +
                 PadLeft(IntToGrouped(QueHolding()), 9, QLatin1Char(' ')) + QStringLiteral(" bytes in que, ") +
                 QString::number(QueueFree()) + QStringLiteral(" avail que slots."));
        }
        NoteFreeSlots(QueueFree());
        // A fast stream is written as it comes, while its pieces are still in the CPU's cache; behind a failed
        // write the timer's retry rules hold.
        if (queued && QueHolding() > UrgentAboveQueuedBytes && !FlushBusy && Backlog.runs.empty())
            deferred.Run([&] { FlushCycle(fields, FileTimer, watcher); });
    } catch (const std::exception& e) {
        deferred.Run([&] { MainLog(QStringLiteral("?Exception adding data to file que: ") + ErrorText(e)); });
    }
    ScheduleFlush(FileTimer, lazyFlushMs);
    StampLastMessage(fields);
    if (!S.isEmpty())
        CaptureCounters.lastByteTick = fields.LastMessageTick;
    deferred.Rethrow();
}

void FlushCycle(TVantrelFields& fields, QTimer& FileTimer, const TAppendWatcher& watcher) {
    StatusNote(QStringLiteral("FileTimer start"));
    FileTimer.stop();
    if (FlushBusy) {
        FileTimer.setInterval(BusyRetryMs);
        FileTimer.start();
        return;
    }
    TFlushBusyGuard busy;
    // The cycle always finishes its bookkeeping: a log line that cannot be written is raised after it.
    TDeferredError deferred;
    // After a failed write nothing more is tried in this cycle: a dead disk is not hammered, and what is
    // still queued waits behind the failed run.
    bool stopped = false;
    while (!stopped && !Backlog.runs.empty()) {
        TCaptureRun& run = Backlog.runs.front();
        const qint64 n = run.bytes;
        const TAppendResult result = AppendToFile(run, watcher);
        BacklogConsumeFront(result.written);
        Backlog.writtenSinceFailure += result.written;
        if (result.complete) {
            ReportWritten(fields, run.fn, n, result, deferred);
            Backlog.runs.pop_front();
        } else {
            NoteFailure(run, result, deferred);
            stopped = true;
        }
    }
    TCaptureRun run;
    while (QueueTakeRun(run)) {
        if (!stopped) {
            const qint64 n = run.bytes;
            const TAppendResult result = AppendToFile(run, watcher);
            run.Consume(result.written);
            if (result.complete) {
                ReportWritten(fields, run.fn, n, result, deferred);
                continue;
            }
            NoteFailure(run, result, deferred);
            stopped = true;
        }
        BacklogAppend(std::move(run));
    }
    for (const TDroppedBytes& dropped : BacklogTrim()) {
        CaptureCounters.bytesDropped += dropped.bytes;
        deferred.Run([&] {
            MainLog(QStringLiteral("?Write backlog over ") + IntToGrouped(BacklogLimit) +
                    QStringLiteral(" bytes: dropped the oldest ") + IntToGrouped(dropped.bytes) +
                    QStringLiteral(" bytes for ") + dropped.fn);
        });
    }
    if (stopped) {
        ++Backlog.failedFlushes;
        RestartTimer(FileTimer, Backlog.failedFlushes == 1 ? RetryFlushMs : LazyFlushMs);
    } else if (Backlog.failing) {
        Backlog.failing = false;
        Backlog.noSpace = false;
        Backlog.error.clear();
        const qint64 seconds = std::llround(SecondsSinceTick(Backlog.failingSince));
        deferred.Run([&] {
            MainLog(QStringLiteral("Held capture data written after ") + IntToGrouped(seconds) +
                    QStringLiteral(" s, ") + IntToGrouped(Backlog.writtenSinceFailure) + QStringLiteral(" bytes"));
        });
    }
    StatusNote(QString());
    deferred.Rethrow();
}
