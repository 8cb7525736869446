/*
 * Reads the kernel's clock state without adjusting it and reports synchronisation and the error
 * bound.
 */
#include "ClockSync.h"

#include <sys/timex.h>

#include "ErrorText.h"

TClockSync ReadClockSync() {
    struct timex tx {};
    tx.modes = 0;
    const int result = ::ntp_adjtime(&tx);
    TClockSync sync;
    if (result < 0) {
        sync.error = LastErrorText();
        return sync;
    }
    sync.answered = true;
    // The kernel counts microseconds, so 16000 becomes 0.016 seconds.
    sync.maxErrorSeconds = static_cast<double>(tx.maxerror) / 1e6;
    sync.synced = !(result == TIME_ERROR || (tx.status & STA_UNSYNC) != 0);
    return sync;
}
