/*
 * Scripts the answers of a fake kernel clock and checks after each Check() whether TClockWatch
 * reports a change, of which kind and with which reading. Every table case gets its own watch,
 * whose reader callback looks at a local variable that the loop sets just before the call. The
 * second test asks the real ReadKernelClock() and accepts a usable reading or an unknown one that
 * gives its reason.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "TClockWatch.h"

namespace {
using TState = TClockReading::TState;
using TKind = TClockWatch::TChange::TKind;
constexpr TTick Second = 1'000'000'000;

// What the kernel would answer at a moment, and what the watch must make of it.
struct Moment {
    double at; // seconds
    TState kernel;
    std::optional<TKind> says;
};

struct Case {
    const char* name;
    std::vector<Moment> moments;
};

const std::vector<Case> Cases{
    {"synchronised from the start is no news; losing and regaining it is",
     {{0, TState::Synced, std::nullopt},
      {600, TState::Unsynced, TKind::Unsynced},
      {1200, TState::Unsynced, std::nullopt},
      {1800, TState::Synced, TKind::Synced}}},
    {"unsynchronised at the start is said at once",
     {{0, TState::Unsynced, TKind::Unsynced}, {600, TState::Unsynced, std::nullopt}}},
    {"read only every ten minutes: a change in between waits for the next reading",
     {{0, TState::Synced, std::nullopt},
      {300, TState::Unsynced, std::nullopt},
      {599, TState::Unsynced, std::nullopt},
      {600, TState::Unsynced, TKind::Unsynced}}},
    {"a state that cannot be read is said once and is no event; coming back as it was is no change",
     {{0, TState::Unsynced, TKind::Unsynced},
      {600, TState::Unknown, TKind::Unreadable},
      {1200, TState::Unknown, std::nullopt},
      {1800, TState::Unsynced, std::nullopt},
      {2400, TState::Synced, TKind::Synced}}},
    {"unreadable from the start, then synchronised: nothing was wrong to tell of",
     {{0, TState::Unknown, TKind::Unreadable}, {600, TState::Synced, std::nullopt}}},
};
} // namespace

TEST(ClockWatch, SaysWhenTheClocksSynchronisationChanges) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        TState kernel = TState::Unknown;
        // The callback captures kernel by reference, so it answers with what the loop assigned
        // last. Whether it is called at all is up to the watch, which is why the changes at 300
        // and 599 seconds go unseen until 600.
        TClockWatch watch([&] {
            TClockReading reading;
            reading.state = kernel;
            reading.maxErrorSeconds = kernel == TState::Synced ? 0.012 : 16;
            if (kernel == TState::Unknown)
                reading.error = QStringLiteral("Operation not permitted");
            return reading;
        });
        for (const Moment& m : c.moments) {
            SCOPED_TRACE(m.at);
            kernel = m.kernel;
            // Ticks count nanoseconds: the moment at 600 seconds becomes 100 s + 600 s, or
            // 700'000'000'000.
            const auto change = watch.Check(100 * Second + static_cast<TTick>(m.at * 1e9));
            // This has to be an ASSERT: below it *m.says is read whenever change holds a value,
            // which needs both to agree.
            ASSERT_EQ(change.has_value(), m.says.has_value());
            if (change) {
                EXPECT_EQ(change->kind, *m.says);
                EXPECT_EQ(change->reading.state, m.kernel);
            }
        }
    }
}

TEST(ClockWatch, TheKernelsAnswerIsReadWithoutPrivilege) {
    // Whatever this machine's clock is: a reading, or unknown with the reason; never a failure of the program.
    const TClockReading reading = ReadKernelClock();
    if (reading.state == TState::Unknown)
        EXPECT_FALSE(reading.error.isEmpty());
    else
        EXPECT_GE(reading.maxErrorSeconds, 0);
}
