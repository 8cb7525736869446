#pragma once

#include <QtGlobal>

#include "uClock.h"

// What the observers report of the bytes' way, counted where the bytes pass. Plain integers on the one thread
// that captures: a count costs an add, never a lock or a system call. Since the program started.
struct TCaptureCounters {
    qint64 bytesWritten = 0;   // reached a capture file
    qint64 bytesDropped = 0;   // a full queue refused them, or the write backlog let them go (each logged)
    qint64 connects = 0;       // connections made: the client's and the caster's, or senders to the server
    qint64 reconnects = 0;     // restarts of an outward link, after a silence or a failure
    qint64 completedHours = 0; // hour records written
    TTick lastByteTick = 0;    // the monotonic reading of the latest received chunk; 0 before any
};
extern TCaptureCounters CaptureCounters;
