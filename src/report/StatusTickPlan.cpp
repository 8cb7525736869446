#include "StatusTickPlan.h"

#include <algorithm>
#include <cmath>

namespace {
// Past the deadline, not on it: the client's watchdog wants the latency above the time-out.
int MsUntil(double seconds) {
    return static_cast<int>(std::ceil(seconds * 1000)) + 1;
}
} // namespace

int PlanStatusTickMs(const TStatusTickInputs& in) {
    if (in.seen || in.retrying)
        return StatusRefreshMs;
    int next = UnseenStatusTickMaxMs;
    const bool watched = in.serverMode || (in.running && !in.watchdogWaits);
    if (watched) {
        // Late data is checked at every tick as before: the server's resumption is measured from the latency
        // of the tick before it, and outages are followed while they last.
        const bool late = in.latency >= in.timeout || (in.serverMode && in.previousLatency >= in.timeout);
        if (late)
            return StatusRefreshMs;
        next = std::min(next, MsUntil(in.timeout - in.latency));
    } else if (in.running && in.latency >= in.timeout) {
        return StatusRefreshMs; // a backoff wait with data late: outages are followed at the usual cadence
    }
    if (in.archiveDueSeconds >= 0)
        next = std::min(next, MsUntil(in.archiveDueSeconds));
    if (in.outageDueSeconds >= 0)
        next = std::min(next, MsUntil(in.outageDueSeconds));
    return std::max(next, 1);
}
