#pragma once

#include <optional>

#include "uClock.h"

// When a station's stream counts as stopped: no byte for `after` seconds while capture is on, counted from the
// last byte or, when none came since capture started, from that start. The first byte after it ends the outage;
// so does switching capture off, as a station switched off has no outage. Monotonic ticks only, so a clock step
// neither fakes nor hides one.
class TOutageRule {
public:
    struct TBegin {
        TTick since;          // the last byte, or the start of capture
        bool byteSeen;        // since is a byte's, not capture's start
        double silentSeconds; // from since to the check that found it
    };
    struct TEnd {
        TTick since;
        double seconds; // from since to the byte (or the stop) that ended it
        bool stopped;   // capture was switched off
    };

    // A received chunk. Ends an outage going on.
    std::optional<TEnd> Data(TTick at);
    // The periodic check. `after` <= 0: no outage is ever begun (one going on still ends with data or a stop).
    std::optional<TBegin> Check(TTick now, bool capturing, double after);
    // A check that finds capture off ends an outage going on.
    std::optional<TEnd> Stopped(TTick now);

    // Seconds until a check may begin an outage; negative when none can (capture off, one going on, none wanted).
    double SecondsToBegin(TTick now, double after) const;

    bool InOutage() const { return FInOutage; }
    qint64 Outages() const { return FOutages; }
    // The ended outages and the one going on, up to now.
    double OutageSeconds(TTick now) const;

private:
    bool FCapturing = false;
    TTick FSince = 0;
    bool FByteSeen = false;
    bool FInOutage = false;
    qint64 FOutages = 0;
    double FEndedSeconds = 0;
};
