#include "CaptureFlow.h"

#include <QTimer>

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
void NoteFreeSlots(int freeSlots) {
    if (LowestFreeSlots < 0 || freeSlots < LowestFreeSlots)
        LowestFreeSlots = freeSlots;
}

void ScheduleFlush(QTimer& FileTimer) {
    if (QueueFree() >= UrgentBelowFreeSlots) {
        // A pending countdown keeps its time, so a steady stream is still written every 15 s.
        if (!FileTimer.isActive())
            RestartTimer(FileTimer, LazyFlushMs);
    } else {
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

struct TFlushBusyGuard {
    TFlushBusyGuard() { FlushBusy = true; }
    ~TFlushBusyGuard() { FlushBusy = false; }
    TFlushBusyGuard(const TFlushBusyGuard&) = delete;
    TFlushBusyGuard& operator=(const TFlushBusyGuard&) = delete;
};
} // namespace

void RestartTimer(QTimer& timer, int intervalMs) {
    timer.stop();
    timer.setInterval(intervalMs);
    timer.start();
}

void RecieveToQue(const QByteArray& S, const std::function<QString()>& captureNameNow, TVantrelFields& fields,
                  QTimer& FileTimer) {
    TDeferredError deferred;
    try {
        fields.TotalRecieveCount += S.size();
        fields.CurrentFilename = captureNameNow();
        if (fields.CurrentFilename != LastFileName) {
            ++fields.FileCount;
            LastFileName = fields.CurrentFilename;
        }
        bool queued = QueueAdd(fields.CurrentFilename, S);
        if (!queued && !FlushBusy) {
            NoteFreeSlots(QueueFree());
            // A log line the flush cannot write must not cost this chunk its freed slot.
            deferred.Run([&] { FlushCycle(fields, FileTimer); });
            queued = QueueAdd(fields.CurrentFilename, S);
        }
        if (!queued) {
            MainLog(QStringLiteral("Unable to que ") + IntToGrouped(S.size()) + QStringLiteral(" bytes, que full?"));
        } else if (ExtendedLogging()) {
            XLog(QStringLiteral("+Added ") + PadLeft(IntToGrouped(S.size()), 7, QLatin1Char(' ')) +
                 QStringLiteral(" bytes for ") + fields.CurrentFilename + QStringLiteral(", ") +
                 PadLeft(IntToGrouped(QueHolding()), 9, QLatin1Char(' ')) + QStringLiteral(" bytes in que, ") +
                 QString::number(QueueFree()) + QStringLiteral(" avail que slots."));
        }
        NoteFreeSlots(QueueFree());
    } catch (const std::exception& e) {
        deferred.Run([&] { MainLog(QStringLiteral("?Exception adding data to file que: ") + ErrorText(e)); });
    }
    ScheduleFlush(FileTimer);
    StampLastMessage(fields);
    deferred.Rethrow();
}

void FlushCycle(TVantrelFields& fields, QTimer& FileTimer) {
    StatusNote(QStringLiteral("FileTimer start"));
    FileTimer.stop();
    if (FlushBusy) {
        FileTimer.setInterval(BusyRetryMs);
        FileTimer.start();
        return;
    }
    {
        TFlushBusyGuard busy;
        QString name;
        QByteArray bytes;
        // The loop always drains the queue: a log line that cannot be written is raised after it.
        TDeferredError deferred;
        while (QueueTake(name, bytes)) {
            const qint64 n = bytes.size();
            try {
                AppendToFile(name, bytes);
            } catch (const std::exception& e) {
                deferred.Run([&] {
                    MainLog(QStringLiteral("?Exception flushing data to file ") + name + QStringLiteral(", ") +
                            IntToGrouped(n) + QStringLiteral(" bytes lost!") + ErrorText(e));
                });
                continue;
            }
            deferred.Run([&] {
                if (ExtendedLogging())
                    XLog(QStringLiteral(">write ") + IntToGrouped(n) + QStringLiteral(" bytes to ") + name);
            });
            deferred.Run([&] { MeasureRate(fields, n); });
        }
        StatusNote(QString());
        deferred.Rethrow();
    }
}
