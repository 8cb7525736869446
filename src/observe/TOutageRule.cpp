#include "TOutageRule.h"

std::optional<TOutageRule::TEnd> TOutageRule::Data(TTick at) {
    const TTick since = FSince;
    FSince = at;
    FByteSeen = true;
    if (!FInOutage)
        return std::nullopt;
    FInOutage = false;
    const double seconds = SecondsBetween(since, at);
    FEndedSeconds += seconds;
    return TEnd{since, seconds, false};
}

std::optional<TOutageRule::TBegin> TOutageRule::Check(TTick now, bool capturing, double after) {
    if (!capturing)
        return std::nullopt;
    if (!FCapturing) {
        // Silence before capture was on is no outage of this station; a byte that came since it went on (before
        // this first check saw it on) is the last byte.
        FCapturing = true;
        if (!FByteSeen)
            FSince = now;
        return std::nullopt;
    }
    if (FInOutage || after <= 0)
        return std::nullopt;
    const double silent = SecondsBetween(FSince, now);
    if (silent < after)
        return std::nullopt;
    FInOutage = true;
    ++FOutages;
    return TBegin{FSince, FByteSeen, silent};
}

std::optional<TOutageRule::TEnd> TOutageRule::Stopped(TTick now) {
    FCapturing = false;
    FByteSeen = false; // what came before the stop does not count for the next start
    if (!FInOutage)
        return std::nullopt;
    FInOutage = false;
    const double seconds = SecondsBetween(FSince, now);
    FEndedSeconds += seconds;
    return TEnd{FSince, seconds, true};
}

double TOutageRule::SecondsToBegin(TTick now, double after) const {
    if (!FCapturing || FInOutage || after <= 0)
        return -1;
    const double left = after - SecondsBetween(FSince, now);
    return left > 0 ? left : 0;
}

double TOutageRule::OutageSeconds(TTick now) const {
    return FEndedSeconds + (FInOutage ? SecondsBetween(FSince, now) : 0.0);
}
