/*
 * Tells when a stream that had been framing turns to bytes without a frame, and when that ends.
 * Data passes a frameless chunk to the same Check the periodic caller uses, so one test begins a
 * spell either way.
 */
#include "TCorruptionRule.h"

TCorruptionRule::TChange TCorruptionRule::Data(qint64 bytes, qint64 frames, TTick at, double after) {
    TChange change;
    if (frames > 0) {
        if (FInCorruption) {
            FInCorruption = false;
            // FBytesSince is not reset at the begin, so the end's count includes the bytes the
            // begin told.
            change.end = TEnd{FLastFrame, FBytesSince, SecondsBetween(FLastFrame, at), false};
        }
        FFrameSeen = true;
        FLastFrame = at;
        FBytesSince = 0;
        return change;
    }
    FBytesSince += bytes;
    change.begin = Check(at, after);
    return change;
}

std::optional<TCorruptionRule::TBegin> TCorruptionRule::Check(TTick now, double after) {
    if (!FFrameSeen || FInCorruption || after <= 0 || FBytesSince <= 0)
        return std::nullopt;
    const double seconds = SecondsBetween(FLastFrame, now);
    // With after = 30: 29 s begins nothing, 30 s does.
    if (seconds < after)
        return std::nullopt;
    FInCorruption = true;
    ++FCorruptions;
    return TBegin{FLastFrame, FBytesSince, seconds};
}

std::optional<TCorruptionRule::TEnd> TCorruptionRule::Stopped(TTick now) {
    const bool was = FInCorruption;
    FFrameSeen = false;
    FInCorruption = false;
    const qint64 bytes = FBytesSince;
    FBytesSince = 0;
    if (!was)
        return std::nullopt;
    return TEnd{FLastFrame, bytes, SecondsBetween(FLastFrame, now), true};
}
