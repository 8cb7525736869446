#pragma once

#include "CaptureBacklog.h"
#include "CaptureFlow.h"
#include "uPacket.h"

// The capture state is process-wide: every test that receives or flushes starts from a clean one.
inline void ResetCaptureState() {
    QueueReset();
    BacklogReset();
    LowestFreeSlots = -1;
    LastFileName.clear();
    FlushBusy = false;
    LastFlushTick.reset();
}
