#pragma once

#include <QtGlobal>

#include "TDateTime.h"

// A reading of the monotonic clock in nanoseconds. It never steps with the wall clock or the zone, and it
// counts the time the machine slept: no data arrived then either.
using TTick = qint64;

// Where the program reads the time; tests install their own to step the wall clock or hold time still.
class TClockSource {
public:
    virtual ~TClockSource() = default;
    virtual qint64 UtcMSecsSinceEpoch() const = 0;
    virtual TTick Tick() const = 0;
};
// nullptr puts the system's clocks back.
void SetClockSource(const TClockSource* source);

// The system's UTC clock at this moment, with no zone arithmetic.
TDateTime UtcNow();
// The local wall-clock time of a UTC instant, by the zone rules in force at that instant.
TDateTime UtcToLocal(TDateTime utc);
TTick TickNow();
double SecondsBetween(TTick from, TTick to);
double SecondsSinceTick(TTick tick);
