/*
 * Turns the answer of ReadClockSync into a TClockReading, leaving the state Unknown and passing
 * the error on when none came.
 */
#include "KernelClock.h"

#include "ClockSync.h"

TClockReading ReadKernelClock() {
    const TClockSync sync = ReadClockSync();
    TClockReading reading;
    if (!sync.answered) {
        reading.error = sync.error;
        return reading;
    }
    reading.maxErrorSeconds = sync.maxErrorSeconds;
    reading.state = sync.synced ? TClockReading::TState::Synced : TClockReading::TState::Unsynced;
    return reading;
}
