#pragma once

#include <QtGlobal>
#include <optional>

#include "uClock.h"

// When a station's stream counts as corrupted: bytes came but no valid frame for `after` seconds, on a stream that
// has had a valid frame since inspection of a capture started (a stream that never framed is of another kind, not
// a damaged one). The next valid frame ends it, as does switching capture or inspection off. Bytes are counted in
// whole chunks: those of the chunks without a frame since the last one with a frame. Monotonic ticks only.
class TCorruptionRule {
public:
    struct TBegin {
        TTick since;          // the last valid frame
        qint64 bytes;         // since it
        double silentSeconds; // from since to the chunk or check that found it
    };
    struct TEnd {
        TTick since;
        qint64 bytes;
        double seconds; // from since to the frame (or the stop) that ended it
        bool stopped;   // capture or inspection was switched off
    };
    // What one chunk did: at most one of the two.
    struct TChange {
        std::optional<TBegin> begin;
        std::optional<TEnd> end;
    };

    // An inspected chunk with its count of valid frames. `after` <= 0: none is ever begun (one going on still ends).
    TChange Data(qint64 bytes, qint64 frames, TTick at, double after);
    // The periodic check: begins one only when bytes came after the last frame, as a silent stream is an outage.
    std::optional<TBegin> Check(TTick now, double after);
    // Capture or inspection is off: ends one going on, and the next start needs a valid frame afresh.
    std::optional<TEnd> Stopped(TTick now);

    bool InCorruption() const { return FInCorruption; }
    qint64 Corruptions() const { return FCorruptions; }

private:
    bool FFrameSeen = false;
    TTick FLastFrame = 0;
    qint64 FBytesSince = 0;
    bool FInCorruption = false;
    qint64 FCorruptions = 0;
};
