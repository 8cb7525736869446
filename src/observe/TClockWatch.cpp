/*
 * Check compares each reading with two memories: the last reading, which keeps an unreadable clock
 * from being reported twice in a row, and the last known state, which decides whether a readable
 * one has changed.
 */
#include "TClockWatch.h"

#include <utility>

std::optional<TClockWatch::TChange> TClockWatch::Check(TTick now) {
    if (FRead && SecondsBetween(FReadAt, now) < ProbeSeconds)
        return std::nullopt;
    const TClockReading reading = FProbe ? FProbe() : TClockReading{};
    const TClockReading::TState before = FRead ? FLast.state : TClockReading::TState::Unknown;
    const bool first = !FRead;
    FRead = true;
    FReadAt = now;
    FLast = reading;
    using TState = TClockReading::TState;
    if (reading.state == TState::Unknown) {
        if (first || before != TState::Unknown)
            return TChange{TChange::TKind::Unreadable, reading};
        return std::nullopt;
    }
    // Synced, Unknown, Synced gives one Unreadable and then nothing, as FKnown still holds Synced.
    const TState known = std::exchange(FKnown, reading.state);
    if (reading.state == known || (reading.state == TState::Synced && known == TState::Unknown))
        return std::nullopt;
    return TChange{reading.state == TState::Synced ? TChange::TKind::Synced : TChange::TKind::Unsynced, reading};
}
