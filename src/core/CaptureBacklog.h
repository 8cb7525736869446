#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "uClock.h"
#include "uPacket.h"

// Capture data that could not be written yet, oldest first, as runs per file name. Every flush writes it
// before anything newer, and while it holds anything, newer runs queue behind it: no byte overtakes another.
constexpr qint64 DefaultBacklogLimit = qint64(256) * 1024 * 1024;
extern qint64 BacklogLimit; // bytes; beyond it the oldest bytes are dropped

struct TCaptureBacklog {
    std::deque<TCaptureRun> runs;
    qint64 holding = 0; // bytes in the runs
    // The write outage, from the first failed write until the backlog is written: logged once at each end.
    bool failing = false;
    TTick failingSince = 0;
    qint64 writtenSinceFailure = 0;
    int failedFlushes = 0;
    bool noSpace = false; // the last failed write found the file system full
    QString error;        // why the last write failed; empty once the outage ends. The watchers show it
};
extern TCaptureBacklog Backlog;

struct TDroppedBytes {
    QString fn;
    qint64 bytes = 0;
};

// Empties the backlog and ends any outage; the limit stays.
void BacklogReset();
qint64 BacklogHolding();
// True while bytes bound for the file wait in the backlog.
bool BacklogHolds(const QString& fn);
// Puts the run behind what waits, joined to the last run when it is bound for the same file.
void BacklogAppend(TCaptureRun&& run);
// The oldest run forgets the first n bytes, which reached its file.
void BacklogConsumeFront(qint64 n);
// Drops the oldest bytes beyond BacklogLimit; returns what was dropped per file, oldest first.
std::vector<TDroppedBytes> BacklogTrim();
