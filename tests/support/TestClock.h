#pragma once

#include <QByteArray>
#include <QDateTime>
#include <cmath>
#include <time.h>

#include "uClock.h"

// Holds the program's clocks still while installed: Advance moves the wall and the monotonic clock together,
// StepWall moves only the wall clock, as an administrator or a time daemon does.
class TestClock : public TClockSource {
public:
    explicit TestClock(const QDateTime& utc) : FUtcMSecs(utc.toMSecsSinceEpoch()) { SetClockSource(this); }
    ~TestClock() override { SetClockSource(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    qint64 UtcMSecsSinceEpoch() const override { return FUtcMSecs; }
    TTick Tick() const override { return FTick; }

    void Advance(double seconds) {
        FUtcMSecs += std::llround(seconds * 1e3);
        FTick += std::llround(seconds * 1e9);
    }
    void StepWall(double seconds) { FUtcMSecs += std::llround(seconds * 1e3); }

private:
    qint64 FUtcMSecs;
    TTick FTick = 1'000'000'000'000; // a machine up for a while
};

// The process runs in the given zone while in scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope() {
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    QByteArray FOld;
    bool FHad;
};

inline QDateTime Utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}
