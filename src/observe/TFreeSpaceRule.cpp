/*
 * FLow selects which of two thresholds the next reading is held against, so each crossing is told
 * once.
 */
#include "TFreeSpaceRule.h"

#include <algorithm>

qint64 TFreeSpaceRule::MarginFor(qint64 floorBytes) {
    return std::max(floorBytes / 10, MiB);
}

std::optional<bool> TFreeSpaceRule::Check(qint64 freeBytes, qint64 floorBytes) {
    if (floorBytes <= 0) {
        FLow = false;
        return std::nullopt;
    }
    if (freeBytes < 0)
        return std::nullopt;
    if (!FLow && freeBytes < floorBytes) {
        FLow = true;
        return true;
    }
    // A floor of 500 MiB has a margin of 50, so low ends at 550.
    if (FLow && freeBytes >= floorBytes + MarginFor(floorBytes)) {
        FLow = false;
        return false;
    }
    return std::nullopt;
}
