#pragma once

#include <QString>
#include <functional>

// What the kernel says of the system clock's synchronisation.
struct TClockReading {
    enum class TState { Unknown, Synced, Unsynced };
    TState state = TState::Unknown;
    double maxErrorSeconds = 0; // the kernel's bound on the clock's error
    QString error;              // why the state is unknown
};

using TClockProbe = std::function<TClockReading()>;

// One read-only call (no mode bits set, so it needs no privilege and changes nothing). A refused call, as under
// a sandbox that filters the clock's system calls, gives Unknown with the reason.
TClockReading ReadKernelClock();
