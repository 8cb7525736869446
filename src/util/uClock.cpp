#include "uClock.h"

#include <QDateTime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <time.h>

namespace {
const TClockSource* Source = nullptr;

constexpr qint64 MSecsPerDay = 86400000;
constexpr qint64 UnixEpochDay = 25569; // 1 January 1970 on the date-time scale

qint64 FloorDiv(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

qint64 UtcMSecs() {
    if (Source)
        return Source->UtcMSecsSinceEpoch();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TDateTime FromUnixMSecs(qint64 msecs) {
    const qint64 days = FloorDiv(msecs, MSecsPerDay) + UnixEpochDay;
    const double time = static_cast<double>(msecs - (days - UnixEpochDay) * MSecsPerDay) / MSecsPerDay;
    // Before the scale's zero the day count runs backwards while the time of day still runs forwards.
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// Zone offsets change only at whole seconds, so one lookup per UTC second is exact for the zone rules; a
// reconfigured zone (TZ or the system's zone file) is seen within a second. The lookup reads the zone file's
// status, which every received chunk must not pay for.
struct TZoneCache {
    qint64 second = std::numeric_limits<qint64>::min();
    bool tzSet = false;
    std::string tz;
    int offsetSeconds = 0;
};
TZoneCache ZoneCache;

int LocalOffsetAt(qint64 msecs) {
    const qint64 second = FloorDiv(msecs, 1000);
    const char* tz = std::getenv("TZ");
    if (second == ZoneCache.second && (tz != nullptr) == ZoneCache.tzSet && (!tz || ZoneCache.tz == tz))
        return ZoneCache.offsetSeconds;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime);
    ZoneCache.offsetSeconds = local.isValid() ? local.offsetFromUtc() : 0;
    ZoneCache.second = second;
    ZoneCache.tzSet = tz != nullptr;
    ZoneCache.tz = tz ? tz : "";
    return ZoneCache.offsetSeconds;
}
} // namespace

void SetClockSource(const TClockSource* source) {
    Source = source;
}

TDateTime UtcNow() {
    return FromUnixMSecs(UtcMSecs());
}

TDateTime UtcToLocal(TDateTime utc) {
    if (!std::isfinite(utc) || std::fabs(utc) > 1.0e7)
        return utc;
    const double whole = std::trunc(utc);
    const double fraction = std::fabs(utc - whole);
    const qint64 msecs = (static_cast<qint64>(whole) - UnixEpochDay) * MSecsPerDay +
                         std::llround(fraction * static_cast<double>(MSecsPerDay));
    return FromUnixMSecs(msecs + static_cast<qint64>(LocalOffsetAt(msecs)) * 1000);
}

// The local wall clock follows the UTC clock through the zone, so a test clock moves both.
TDateTime Now() {
    const qint64 msecs = UtcMSecs();
    return FromUnixMSecs(msecs + static_cast<qint64>(LocalOffsetAt(msecs)) * 1000);
}

TTick TickNow() {
    if (Source)
        return Source->Tick();
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<TTick>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double SecondsBetween(TTick from, TTick to) {
    return static_cast<double>(to - from) / 1e9;
}

double SecondsSinceTick(TTick tick) {
    return SecondsBetween(tick, TickNow());
}
