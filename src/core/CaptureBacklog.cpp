/*
 * Holds unwritten runs in order and keeps one running total, holding, in step with them: appending
 * adds a run's bytes, consuming subtracts them.
 */
#include "CaptureBacklog.h"

#include <algorithm>

qint64 BacklogLimit = DefaultBacklogLimit;
TCaptureBacklog Backlog;

void BacklogReset() {
    Backlog = TCaptureBacklog{};
}

qint64 BacklogHolding() {
    return Backlog.holding;
}

void BacklogAppend(TCaptureRun&& run) {
    // Counted before the move, after which run.bytes can no longer be relied on.
    Backlog.holding += run.bytes;
    if (!Backlog.runs.empty() && Backlog.runs.back().fn == run.fn)
        Backlog.runs.back().Append(std::move(run));
    else
        Backlog.runs.push_back(std::move(run));
}

void BacklogConsumeFront(qint64 n) {
    Backlog.runs.front().Consume(n);
    Backlog.holding -= n;
}

std::vector<TDroppedBytes> BacklogTrim() {
    std::vector<TDroppedBytes> dropped;
    while (Backlog.holding > BacklogLimit && !Backlog.runs.empty()) {
        TCaptureRun& oldest = Backlog.runs.front();
        // With a limit of 100 and runs of 20 and 110 bytes, the first pass drops 20, the second
        // 10.
        const qint64 n = std::min(Backlog.holding - BacklogLimit, oldest.bytes);
        if (n > 0) {
            if (dropped.empty() || dropped.back().fn != oldest.fn)
                dropped.push_back({oldest.fn, 0});
            dropped.back().bytes += n;
            BacklogConsumeFront(n);
        }
        if (oldest.bytes == 0)
            Backlog.runs.pop_front();
    }
    return dropped;
}
