/*
 * Asks the kernel for the state of its clock and turns the answer into a reading. The reading
 * starts as unknown and leaves that state only when the call succeeds.
 */
#include "KernelClock.h"

#include <cerrno>
#include <cstring>
#include <sys/timex.h>

TClockReading ReadKernelClock() {
    struct timex tx {};
    tx.modes = 0;
    const int result = ::ntp_adjtime(&tx);
    TClockReading reading;
    if (result < 0) {
        // errno is read straight after the failed call, before another call can overwrite it.
        reading.error = QString::fromLocal8Bit(std::strerror(errno));
        return reading;
    }
    // The kernel counts this in microseconds: 16000000 becomes 16 seconds.
    reading.maxErrorSeconds = static_cast<double>(tx.maxerror) / 1e6;
    // Either sign is enough: the call's own result can report an error state, and the status bits
    // carry the unsynchronised flag separately.
    const bool unsynced = result == TIME_ERROR || (tx.status & STA_UNSYNC) != 0;
    reading.state = unsynced ? TClockReading::TState::Unsynced : TClockReading::TState::Synced;
    return reading;
}
