#pragma once

#include <QString>
#include <QtGlobal>

#include "uPacket.h"

// What one append achieved: how many bytes reached the file, and the open, write or close failure, if any.
// Complete means the file was opened and took every byte; only a failed close can come with it.
struct TAppendResult {
    qint64 written = 0;
    bool complete = false;
    QString failure;
};

// Appends the run's bytes unchanged to its file, creating folder and file when missing; an existing file is
// never truncated. Written with the system's calls, so a write that fails partway says how much arrived and
// nothing is written twice on the retry. Never throws.
TAppendResult AppendToFile(const TCaptureRun& run);
