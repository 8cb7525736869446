#pragma once

#include <QtGlobal>
#include <optional>

// Free space against a floor: low once it falls below, back once it is a margin above, so a file system
// hovering at the floor (retention frees just enough) does not flap.
class TFreeSpaceRule {
public:
    static constexpr qint64 MiB = 1024 * 1024;

    // The margin above a floor that counts as back: a tenth of it, at least 1 MiB.
    static qint64 MarginFor(qint64 floorBytes);
    // True when it has just fallen low, false when it is just back; nothing when no change (or unknown: free < 0,
    // or no floor: floorBytes <= 0, which also clears a low state without telling).
    std::optional<bool> Check(qint64 freeBytes, qint64 floorBytes);
    bool Low() const { return FLow; }

private:
    bool FLow = false;
};
