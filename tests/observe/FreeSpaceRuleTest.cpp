#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "TFreeSpaceRule.h"

namespace {
constexpr qint64 MiB = TFreeSpaceRule::MiB;

struct Reading {
    qint64 freeMiB;
    qint64 floorMiB;
    std::optional<bool> says; // true: fell low, false: back
};
} // namespace

TEST(FreeSpaceRule, TellsOnceBelowTheFloorAndOnceBackAboveItsMargin) {
    const std::vector<Reading> readings{
        {1200, 1000, std::nullopt},
        {1000, 1000, std::nullopt}, // at the floor is not under it
        {999, 1000, true},
        {900, 1000, std::nullopt}, // said once, not at every look
        {1050, 1000, std::nullopt},
        {1099, 1000, std::nullopt}, // over the floor, not past the margin: no flapping
        {1100, 1000, false},
        {1099, 1000, std::nullopt},
        {999, 1000, true},
        {-1, 1000, std::nullopt}, // unknown changes nothing
        {5000, 0, std::nullopt},  // no floor: a low state ends without a word
        {10, 1000, true},
        {10, 10, std::nullopt},
        {11, 10, false}, // a small floor's margin is at least 1 MiB
    };
    TFreeSpaceRule rule;
    for (const Reading& r : readings) {
        SCOPED_TRACE(testing::Message() << r.freeMiB << " MiB free, floor " << r.floorMiB);
        EXPECT_EQ(rule.Check(r.freeMiB < 0 ? -1 : r.freeMiB * MiB, r.floorMiB * MiB), r.says);
    }
}
