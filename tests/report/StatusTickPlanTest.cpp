/*
 * Checks how long the status timer may sleep. The plan takes the earliest thing due, adds a
 * millisecond so that the tick lands just past it, and stops at a ceiling of 5000 ms. Being seen,
 * retrying, late data or data that has just resumed brings the tick back to 500 ms. The inputs are
 * plain values, so no timer or window is needed.
 */
#include <gtest/gtest.h>

#include "StatusTickPlan.h"

namespace {
TStatusTickInputs Unseen(bool serverMode, bool running, double latency, double timeout) {
    TStatusTickInputs in;
    in.serverMode = serverMode;
    in.running = running;
    in.latency = latency;
    // Equal to the current latency, so no row looks like a resumption unless it changes this
    // itself.
    in.previousLatency = latency;
    in.timeout = timeout;
    return in;
}
} // namespace

TEST(StatusTickPlan, SleepsUntilTheFirstThingDueAndTicksAsBeforeWhileSeenLateOrRetrying) {
    const auto with = [](TStatusTickInputs in, auto change) {
        change(in);
        return in;
    };
    // Seconds turn into milliseconds plus one: time-out 3 less latency 1 gives 2001, and an
    // archive due in 0.25 s gives 251. Latency equal to the time-out already counts as late, as 0
    // against 0 does. A negative due time means nothing is scheduled, while 0 means now, hence 1.
    const struct {
        const char* what;
        TStatusTickInputs in;
        int ms;
    } cases[] = {
        {"seen: every half second", with(Unseen(true, true, 1, 20), [](auto& i) { i.seen = true; }), 500},
        {"retrying a lock or a socket", with(Unseen(true, true, 1, 20), [](auto& i) { i.retrying = true; }), 500},
        {"server, fresh data, far time-out: the ceiling", Unseen(true, true, 1, 20), 5000},
        {"server, the time-out comes first", Unseen(true, true, 1, 3), 2001},
        {"server, exactly at the time-out: late", Unseen(true, true, 3, 3), 500},
        {"server, capture off: its watchdog still runs", Unseen(true, false, 2.5, 3), 501},
        {"server, just resumed: the resumption is logged at the next tick",
         with(Unseen(true, true, 0.1, 3), [](auto& i) { i.previousLatency = 9; }), 500},
        {"client, fresh data", Unseen(false, true, 0.5, 2), 1501},
        {"client, data late: restarted at every tick", Unseen(false, true, 2.5, 2), 500},
        {"client, time-out of 0", Unseen(false, true, 0, 0), 500},
        {"client, capture off: no watchdog", Unseen(false, false, 99, 2), 5000},
        {"client, backoff wait with fresh data",
         with(Unseen(false, true, 0.5, 2), [](auto& i) { i.watchdogWaits = true; }), 5000},
        {"client, backoff wait with data late",
         with(Unseen(false, true, 9, 2), [](auto& i) { i.watchdogWaits = true; }), 500},
        {"the hour ends first", with(Unseen(true, true, 1, 20), [](auto& i) { i.archiveDueSeconds = 0.25; }), 251},
        {"the archive is due now", with(Unseen(true, true, 1, 20), [](auto& i) { i.archiveDueSeconds = 0; }), 1},
        {"the archive follows no hours", with(Unseen(false, false, 1, 20), [](auto& i) { i.archiveDueSeconds = -1; }),
         5000},
        {"an outage is due before the time-out",
         with(Unseen(true, true, 1, 20), [](auto& i) { i.outageDueSeconds = 1.5; }), 1501},
        {"no outage wanted", with(Unseen(true, true, 1, 20), [](auto& i) { i.outageDueSeconds = -1; }), 5000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanStatusTickMs(c.in), c.ms) << c.what;
}
