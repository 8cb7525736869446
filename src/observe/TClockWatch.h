#pragma once

#include <QString>
#include <optional>

#include "KernelClock.h"
#include "uClock.h"

// Reads the clock's state at the first check and then every ProbeSeconds, and says what became of it. Only a
// change of the known state is an event: a clock synchronised from the start is no news, and a state that cannot
// be read is said once but raises nothing.
class TClockWatch {
public:
    static constexpr double ProbeSeconds = 600;

    struct TChange {
        enum class TKind { Unsynced, Synced, Unreadable };
        TKind kind;
        TClockReading reading;
    };

    explicit TClockWatch(TClockProbe probe = ReadKernelClock) : FProbe(std::move(probe)) {}

    // Reads the clock when a reading is due; a change worth telling, if any.
    std::optional<TChange> Check(TTick now);
    const TClockReading& Last() const { return FLast; }
    bool Read() const { return FRead; }

private:
    TClockProbe FProbe;
    TClockReading FLast;
    bool FRead = false;
    TTick FReadAt = 0;
    // The last known state, through unreadable spells: a clock that comes back as it was is no change.
    TClockReading::TState FKnown = TClockReading::TState::Unknown;
};
