/*
 * Checks how the program derives UTC, local time and a monotonic tick, mostly against a TestClock
 * that moves only when told. ZoneScope sets the process zone, so daylight-saving changes can be
 * placed exactly. The last test installs no source and reads the real clocks.
 */
#include <gtest/gtest.h>

#include "support/QtPrinters.h"
#include "support/TestClock.h"

#include "uClock.h"

namespace {
// DateTimeFromQt takes the fields as they stand, so the value is first brought to UTC to be
// comparable with UtcNow.
TDateTime At(const QDateTime& utc) {
    return DateTimeFromQt(utc.toUTC());
}
double SecondsApart(TDateTime a, TDateTime b) {
    return (a - b) * SecondsPerDay;
}
} // namespace

TEST(Clock, UtcIsTheSystemClockAndTheLocalClockItsZoneOfThatMoment) {
    ZoneScope zone("Europe/Berlin");
    TestClock clock(Utc(2024, 10, 27, 0, 59, 50)); // ten seconds before Berlin leaves summer time
    // Summer time puts Berlin at UTC+2, 7200 seconds. Without zone data the offset would be 0 and
    // the checks below would mean nothing.
    ASSERT_NEAR(SecondsApart(Now(), UtcNow()), 7200, 0.001) << "zone data for Europe/Berlin missing?";
    EXPECT_NEAR(SecondsApart(UtcNow(), At(Utc(2024, 10, 27, 0, 59, 50))), 0, 0.001);
    clock.Advance(20);
    EXPECT_NEAR(SecondsApart(UtcNow(), At(Utc(2024, 10, 27, 1, 0, 10))), 0, 0.001);
    EXPECT_NEAR(SecondsApart(Now(), UtcNow()), 3600, 0.001);
    // 01:00:10 UTC is 02:00:10 at UTC+1, the second time that day the local clock passes this
    // hour.
    EXPECT_EQ(DateTimeToQt(Now()), QDateTime(QDate(2024, 10, 27), QTime(2, 0, 10)));

    // A zone change of the process is followed at once, and UTC does not move with it.
    const TDateTime utc = UtcNow();
    // The ZoneScope above still restores the earlier zone on exit, whatever TZ holds by then.
    qputenv("TZ", "America/New_York");
    tzset();
    EXPECT_NEAR(SecondsApart(Now(), UtcNow()), -4 * 3600, 0.001);
    EXPECT_DOUBLE_EQ(UtcNow(), utc);
}

TEST(Clock, UtcToLocalUsesTheRulesOfEachInstant) {
    ZoneScope zone("Europe/Berlin");
    const struct {
        QDateTime utc;
        QTime local;
    } cases[] = {
        {Utc(2024, 3, 31, 0, 59, 59), QTime(1, 59, 59)}, // spring forward at 01:00 UTC
        {Utc(2024, 3, 31, 1, 0, 0), QTime(3, 0, 0)},
        {Utc(2024, 10, 27, 0, 59, 59), QTime(2, 59, 59)}, // fall back at 01:00 UTC
        {Utc(2024, 10, 27, 1, 0, 0), QTime(2, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToQt(UtcToLocal(At(c.utc))).time(), c.local) << c.utc.toString(Qt::ISODate).toStdString();
    // Before the scale's zero the day count runs backwards while the time of day runs forwards.
    ZoneScope east("<+03>-3");
    // 06:00 is -1.25 and 09:00 is -1.375; simply adding 3/24 would give -1.125, which is 03:00.
    EXPECT_DOUBLE_EQ(UtcToLocal(EncodeDateTime(1899, 12, 29, 6, 0)), EncodeDateTime(1899, 12, 29, 9, 0));
    EXPECT_DOUBLE_EQ(UtcToLocal(EncodeDateTime(1899, 12, 29, 22, 0)), EncodeDateTime(1899, 12, 30, 1, 0));
}

TEST(Clock, MonotonicClockIgnoresWallClockSteps) {
    TestClock clock(Utc(2024, 6, 1, 12, 0));
    const TTick start = TickNow();
    const TDateTime wall = UtcNow();
    clock.StepWall(-3600);
    EXPECT_EQ(TickNow(), start);
    EXPECT_NEAR(SecondsApart(UtcNow(), wall), -3600, 0.001);
    clock.Advance(2.5);
    // The wall clock stepped back an hour in between, but only the 2.5 seconds of Advance count.
    EXPECT_DOUBLE_EQ(SecondsSinceTick(start), 2.5);
    EXPECT_DOUBLE_EQ(SecondsBetween(TickNow(), start), -2.5);
}

TEST(Clock, SystemClocksRunWhenNoSourceIsInstalled) {
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const TDateTime utc = UtcNow();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_GE(SecondsApart(utc, At(before)), -0.001);
    EXPECT_LE(SecondsApart(utc, At(after)), 0.001);
    const TTick a = TickNow();
    // Two quick readings may be equal, so only a step backwards fails.
    EXPECT_GE(TickNow(), a);
}
