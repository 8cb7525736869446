#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "CaptureWriter.h"
#include "TDateTime.h"
#include "TVantrelFields.h"

class QTimer;

// Process-wide capture state.
extern qint32 LowestFreeSlots; // lowest QueueFree after a received chunk; -1 when not measured
extern QString LastFileName;   // name of the previous received chunk
extern bool FlushBusy;
extern std::optional<TTick> LastFlushTick; // when the previous run was written; none yet at start

constexpr int LazyFlushMs = 15000; // the FlushAfter setting's default, and the cadence of retries after the first
constexpr int UrgentFlushMs = 2;
constexpr int BusyRetryMs = 500;
constexpr int RetryFlushMs = 1000; // first retry after a failed write; later ones at the lazy cadence
constexpr int UrgentBelowFreeSlots = 30;
// Beyond this many bytes in the ring a fast stream is written at once, in batches small enough that its pieces
// are still in the CPU's cache and their freed buffers are reused warm by the next reads; a slow one still waits
// for its lazy flush. Behind a failed write the urgent timer takes over.
constexpr qint64 UrgentAboveQueuedBytes = qint64(256) * 1024;

// Empty when the text is a valid FlushAfter (seconds received bytes may wait in memory), else what one looks like.
QString CheckFlushAfter(const QString& text);
// The FlushAfter setting as the flush timer's interval; a text that is none gives the default.
int FlushAfterMs(const QString& text);

// Queues one received chunk under its capture name (of the moment it arrived) and schedules its flush: the first
// chunk after a flush arms it for lazyFlushMs later. A full ring is flushed at once rather than dropping the
// chunk. watcher: told of every byte a flush writes.
void QueueReceivedChunk(const QByteArray& S, const QString& captureName, TVantrelFields& fields, QTimer& FileTimer,
                        const TAppendWatcher& watcher = {}, int lazyFlushMs = LazyFlushMs);
// One tick of the flush timer: writes what waits from earlier failures, then every queued record, per file
// run. After a failed write the rest waits in the backlog and the timer is armed for a retry.
void FlushCycle(TVantrelFields& fields, QTimer& FileTimer, const TAppendWatcher& watcher = {});
// Stops and restarts the timer with the interval: a fresh countdown.
void RestartTimer(QTimer& timer, int intervalMs);
