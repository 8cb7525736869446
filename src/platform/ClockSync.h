#pragma once

#include <QString>

// What the system says of its clock's synchronisation, from one read-only query that needs no privilege.
struct TClockSync {
    bool answered = false;      // false: the query was refused, with the reason in error
    bool synced = false;        // the system counts the clock as synchronised
    double maxErrorSeconds = 0; // the system's bound on the clock's error
    QString error;
};
TClockSync ReadClockSync();
