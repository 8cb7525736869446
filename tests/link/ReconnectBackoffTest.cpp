#include "TReconnectBackoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::int64_t> Waits(TReconnectBackoff& backoff, int count) {
    std::vector<std::int64_t> waits;
    for (int i = 0; i < count; ++i)
        waits.push_back(backoff.NextWait().count());
    return waits;
}

TEST(ReconnectBackoff, WaitsDoubleUpToTheCapSpreadByAFifthEitherWay) {
    struct Case {
        seconds cap;
        double random; // what the random source gives every time
        std::vector<std::int64_t> waits;
    };
    const std::vector<Case> cases = {
        {seconds(256), 0.5, {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 256000, 256000}},
        {seconds(256), 0.0, {800, 1600, 3200, 6400, 12800, 25600, 51200, 102400, 204800, 204800, 204800}},
        {seconds(256), 0.999999, {1200, 2400, 4800, 9600, 19200, 38400, 76800, 153600, 307200, 307200, 307200}},
        // A cap between two powers of two is reached exactly; a cap below a second is a second.
        {seconds(10), 0.5, {1000, 2000, 4000, 8000, 10000, 10000}},
        {seconds(0), 0.5, {1000, 1000, 1000}},
        {seconds(1), 0.25, {900, 900}},
        {seconds(1'000'000), 0.5, {1000, 2000}},
    };
    for (const Case& c : cases) {
        TReconnectBackoff backoff(c.cap, [&c] { return c.random; });
        EXPECT_EQ(Waits(backoff, int(c.waits.size())), c.waits) << c.cap.count() << " s, " << c.random;
    }

    // The system's random source keeps every wait within a fifth of its step.
    TReconnectBackoff backoff(seconds(64));
    for (int i = 0; i < 200; ++i) {
        const std::int64_t base = std::chrono::milliseconds(backoff.NextBase()).count();
        const std::int64_t wait = backoff.NextWait().count();
        EXPECT_GE(wait, base * 8 / 10) << i;
        EXPECT_LE(wait, base * 12 / 10) << i;
    }
    EXPECT_EQ(backoff.NextBase(), seconds(64));

    // Waits stay within what a timer takes, however large the cap.
    TReconnectBackoff huge(seconds(1'000'000'000), [] { return 0.999999; });
    for (int i = 0; i < 40; ++i)
        EXPECT_LE(huge.NextWait(), std::chrono::hours(24) * 1.2) << i;
    EXPECT_EQ(huge.Cap(), std::chrono::hours(24));
}

TEST(ReconnectBackoff, CapChangedOnTheWayTakesEffectAtTheNextWait) {
    TReconnectBackoff backoff(seconds(256), [] { return 0.5; });
    EXPECT_EQ(Waits(backoff, 5), (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000}));
    backoff.SetCap(seconds(5));
    EXPECT_EQ(Waits(backoff, 2), (std::vector<std::int64_t>{5000, 5000}));
    // Each wait is twice the one before, so a raised cap is approached from where the waits are.
    backoff.SetCap(seconds(300));
    EXPECT_EQ(Waits(backoff, 3), (std::vector<std::int64_t>{10000, 20000, 40000}));
}

TEST(ReconnectBackoff, AMinuteOfDataStartsTheWaitsOver) {
    TReconnectBackoff backoff(seconds(256), [] { return 0.5; });
    EXPECT_EQ(Waits(backoff, 3), (std::vector<std::int64_t>{1000, 2000, 4000}));

    // 59.999 s of data is not enough.
    backoff.DataReceived(milliseconds(100'000));
    backoff.DataReceived(milliseconds(159'999));
    EXPECT_EQ(backoff.NextWait(), milliseconds(8000));

    // A connection whose data lasts a minute resets the steps.
    backoff.DataReceived(milliseconds(200'000));
    backoff.DataReceived(milliseconds(230'000));
    backoff.DataReceived(milliseconds(260'000));
    EXPECT_EQ(Waits(backoff, 3), (std::vector<std::int64_t>{1000, 2000, 4000}));

    // A failure ends a run of data: the minute counts from the next connection's first data.
    backoff.DataReceived(milliseconds(300'000));
    EXPECT_EQ(backoff.NextWait(), milliseconds(8000));
    backoff.DataReceived(milliseconds(360'000));
    backoff.DataReceived(milliseconds(419'999));
    EXPECT_EQ(backoff.NextWait(), milliseconds(16000));
}

} // namespace
