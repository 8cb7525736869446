#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

#include "uPacket.h"

// What one append achieved: how many bytes reached the file, and the open, write or close failure, if any.
// Complete means the file was opened and took every byte; only a failed close can come with it.
struct TAppendResult {
    qint64 written = 0;
    bool complete = false;
    QString failure;
    bool noSpace = false; // the file system (or the quota) is full: deleting old files may let the retry through
};

// Sees every byte that reaches a capture file, as it goes out: the run's first `written` bytes landed at
// offset `at` of its file. Runs on the thread that writes, so it must be cheap.
using TAppendWatcher = std::function<void(const TCaptureRun& run, qint64 at, qint64 written)>;

// Appends the run's bytes unchanged to its file, creating folder and file when missing; an existing file is
// never truncated. Written with the system's calls, so a write that fails partway says how much arrived and
// nothing is written twice on the retry. The watcher, when given, is told what landed. Never throws.
TAppendResult AppendToFile(const TCaptureRun& run, const TAppendWatcher& watcher = {});
