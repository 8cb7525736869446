/*
 * Checks how a moment becomes the name of a capture file. A UTC time is moved by a GPS offset
 * given as text, and the day of the year, hour letter and year of the result follow a
 * four-character site part. Clock and zone are pinned by scoped objects, while the log sink and
 * the number separators are shared state that a test puts back itself before it ends.
 */
#include <QStringList>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"
#include "support/TestClock.h"

#include "CaptureClock.h"
#include "uFileSizeEx.h"
#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
// The value carries no zone, so the helper serves for local, UTC and GPS times alike; the test
// decides which is meant.
TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDateTime(y, mo, d, h, mi, s);
}
} // namespace

TEST(CaptureClock, WorkedExampleNamesTheGpsHourOfArrival) {
    ZoneScope zone("CET-1"); // one hour east of Greenwich, no daylight saving
    TestClock clock(Utc(2024, 3, 5, 14, 36, 54));
    EXPECT_NEAR((Now() - At(2024, 3, 5, 15, 36, 54)) * SecondsPerDay, 0, 0.001);
    const TDateTime utc = UtcNow();
    EXPECT_NEAR((utc - At(2024, 3, 5, 14, 36, 54)) * SecondsPerDay, 0, 0.001);
    // 14:36:54 plus 18 s is 14:37:12. 5 March is day 31 + 29 + 5 = 65 of a leap year and hour 14
    // has the letter o, hence 065o.
    const TDateTime gps = GpsTimeOfUtc(utc, QStringLiteral("18"));
    EXPECT_NEAR((gps - At(2024, 3, 5, 14, 37, 12)) * SecondsPerDay, 0, 0.001);
    EXPECT_EQ(NormalizeSite(QStringLiteral("Kx 9!")), QStringLiteral("kx9_"));
    EXPECT_EQ(CaptureFileBase(QStringLiteral("kx9_"), gps), QStringLiteral("kx9_065o_2024"));
    EXPECT_EQ(CaptureFileName(QStringLiteral("/data/capture"), QStringLiteral("Kx 9!"), gps),
              QStringLiteral("/data/capture/kx9_065o_2024.cap"));
}

TEST(CaptureClock, NamesOfTheMomentDoNotDependOnTheZone) {
    // This moment lies in the hour that Berlin's clocks show twice, and in EST5 it is still the
    // day before. The empty offset adds 18 s, so the name must say day 301, hour b, in each zone.
    TestClock clock(Utc(2024, 10, 27, 1, 30));
    const char* zones[] = {"Europe/Berlin", "CET-1", "EST5", "UTC0", "Asia/Kolkata"};
    for (const char* z : zones) {
        ZoneScope zone(z);
        EXPECT_EQ(CaptureFileName(QStringLiteral("/cap"), QStringLiteral("ab"), GpsTimeOfUtc(UtcNow(), QString())),
                  QStringLiteral("/cap/ab__301b_2024.cap"))
            << z;
    }
}

TEST(CaptureClock, GpsOffsetTextIsReadLeniently) {
    const TDateTime utc = At(2024, 6, 1, 12, 0, 0);
    const struct {
        // "0" is a valid offset and must not be taken for unreadable text, which falls back to 18
        // s.
        const char* text;
        double seconds;
    } cases[] = {{"18", 18}, {"", 18}, {"abc", 18}, {"0", 0}, {"-5", -5}, {"37.5", 37.5}};
    for (const auto& c : cases)
        EXPECT_NEAR((GpsTimeOfUtc(utc, QString::fromUtf8(c.text)) - utc) * SecondsPerDay, c.seconds, 1e-4) << c.text;
}

// Characters that are not allowed are dropped before the cut to four, so the leading blank of "
// AbC1x " costs no place; a result that is too short is padded with underscores.
TEST(CaptureClock, NormalizeSiteKeepsFourAllowedLowerCaseCharacters) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "____"},        {"ABCDEFG", "abcd"}, {"a-b!", "a-b_"}, {"Kx 9!", "kx9_"}, {"\xc3\xa9t\xc3\xa9", "t___"},
        {" AbC1x ", "abc1"}, {"Ab", "ab__"},      {"ab-_", "ab-_"}};
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeSite(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CaptureClock, HourCodeRunsFromAToXThenUnderscore) {
    EXPECT_EQ(HourCode(0), QStringLiteral("a"));
    EXPECT_EQ(HourCode(14), QStringLiteral("o"));
    EXPECT_EQ(HourCode(23), QStringLiteral("x"));
    EXPECT_EQ(HourCode(24), QStringLiteral("_"));
    EXPECT_EQ(HourCode(65535), QStringLiteral("_"));
}

TEST(CaptureClock, NamesFollowDayHourAndYearOfGpsTime) {
    const struct {
        TDateTime utc;
        // 23:59:50 plus 18 s is 00:00:08 of the next year, while 23:59:41 plus 18 s is 23:59:59
        // and stays. 15:00:10 minus 18 s falls back into hour 14, letter o. The 1e-9 day taken off
        // midnight is about 0.09 ms.
        const char* offset;
        const char* name;
    } cases[] = {
        {At(2024, 1, 1, 0, 0, 0), "0", "site001a_2024"},
        {At(2024, 12, 31, 23, 59, 59), "0", "site366x_2024"}, // leap year
        {At(2023, 12, 31, 12, 0, 0), "0", "site365m_2023"},
        {At(2024, 12, 31, 23, 59, 50), "18", "site001a_2025"}, // a new file 18 s before the UTC hour
        {At(2024, 12, 31, 23, 59, 41), "18", "site366x_2024"},
        {At(2024, 3, 5, 15, 0, 10), "-18", "site065o_2024"}, // GPS behind UTC
        {At(2024, 3, 5, 15, 59, 59), "", "site065q_2024"},
        // Within half a millisecond before midnight the time rounds up: day and hour must both move on.
        {At(2024, 3, 6, 0, 0, 0) - 1e-9, "0", "site066a_2024"},
        {At(2025, 1, 1, 0, 0, 0) - 1e-9, "0", "site001a_2025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureFileBase(QStringLiteral("site"), GpsTimeOfUtc(c.utc, QString::fromUtf8(c.offset))),
                  QString::fromUtf8(c.name))
            << c.name;
}

TEST(CaptureClock, SitePartIsCutPaddedAndLowerCased) {
    const TDateTime gps = At(2024, 2, 1, 1, 0, 0);
    EXPECT_EQ(CaptureFileBase(QStringLiteral("AB"), gps), QStringLiteral("ab__032b_2024"));
    EXPECT_EQ(CaptureFileBase(QStringLiteral("ABCDEF"), gps), QStringLiteral("abcd032b_2024"));
}

TEST(CaptureClock, DateOutsideYearsOneToNineThousandGivesFallbackAndMessage) {
    QStringList sunk;
    SetLogSink([&sunk](const QString& s) { sunk << s; });
    // 1e7 days reach past the year 9999 and -700000 days lie before year 1. Day 000 and letter z
    // cannot come from a valid date, so the fallback never collides with a real name.
    EXPECT_EQ(CaptureFileBase(QStringLiteral("KX9_"), 1e7), QStringLiteral("kx9_000z_9999"));
    EXPECT_EQ(CaptureFileBase(QStringLiteral("kx9_"), -700000), QStringLiteral("kx9_000z_9999"));
    // The sink refers to the local list, so it is removed before a failing ASSERT can leave the
    // test.
    SetLogSink(nullptr);
    ASSERT_EQ(sunk.size(), 2);
    EXPECT_TRUE(sunk[0].startsWith(QStringLiteral("?? Unabled to create filename for site 'KX9_' for ")))
        << sunk[0].toStdString();
}

TEST(CaptureClock, EmptyFolderGivesBareFileName) {
    EXPECT_EQ(CaptureFileName(QString(), QStringLiteral("ab"), At(2024, 1, 1, 0, 0, 0)),
              QStringLiteral("ab__001a_2024.cap"));
    EXPECT_EQ(CaptureFileName(QStringLiteral("/cap/"), QStringLiteral("ab"), At(2024, 1, 1, 0, 0, 0)),
              QStringLiteral("/cap/ab__001a_2024.cap"));
}

TEST(CaptureClock, NameOfEveryChunkMatchesItsOwnHourFolderAndSite) {
    // Consecutive chunks, as the receive path names them: a kept name must never outlive its hour.
    const TDateTime hour = 1.0 / 24, msec = 1.0 / 86400000;
    const TDateTime start = At(2024, 3, 5, 14, 0, 0);
    const struct {
        const char* folder;
        const char* site;
        TDateTime gps;
    } chunks[] = {
        {"/cap", "ab", start},
        {"/cap", "ab", start + hour - 0.6 * msec},
        {"/cap", "ab", start + hour - 0.4 * msec}, // rounds into the next hour
        {"/cap", "ab", start + hour},
        {"/cap", "AB", start + hour},
        {"/cap/", "AB", start + hour},
        {"/cap/", "AB", 1e7}, // no valid date: the fallback, not a kept name
        {"/cap/", "AB", start + hour},
        {"/cap/", "AB", At(2025, 3, 5, 15, 0, 0)}, // the same hour a year later
        {"/cap/", "AB", At(2024, 3, 5, 23, 59, 59) + 0.6 * msec},
    };
    SetLogSink([](const QString&) {});
    for (const auto& c : chunks) {
        const QString folder = QString::fromUtf8(c.folder), site = QString::fromUtf8(c.site);
        // The expected name is put together afresh from its parts. The order of the rows matters:
        // a name kept from the row before would show as soon as hour, site or folder changes.
        EXPECT_EQ(CaptureFileName(folder, site, c.gps), IncludeTrailingBackslash(folder) +
                                                            CaptureFileBase(NormalizeSite(site), c.gps) +
                                                            QStringLiteral(".cap"))
            << c.folder << ' ' << c.site << ' ' << c.gps;
    }
    SetLogSink(nullptr);
}

TEST(CaptureClock, GpsOffsetFollowsTheTextAndTheSeparatorsInForce) {
    const TDateTime utc = At(2024, 6, 1, 12, 0, 0);
    const struct {
        char thousands, decimal;
        const char* text;
        double seconds;
    } cases[] = {{',', '.', "18", 18},   {',', '.', "1,5", 15}, {'.', ',', "1,5", 1.5},
                 {'.', ',', "18", 18},   {'.', ',', "19", 19},  {'.', ',', "1.000", 1000},
                 {',', '.', "1.000", 1}, {',', '.', "", 18},    {',', '.', "-3", -3}};
    for (const auto& c : cases) {
        // Neighbouring rows repeat "1,5" and "1.000" under swapped separators, so a result
        // remembered by its text alone would be caught: "1,5" is 15 while the comma groups
        // thousands and 1.5 once it is the decimal sign.
        SetNumberSeparators(QLatin1Char(c.thousands), QLatin1Char(c.decimal));
        EXPECT_NEAR((GpsTimeOfUtc(utc, QString::fromUtf8(c.text)) - utc) * SecondsPerDay, c.seconds, 1e-4) << c.text;
    }
    ResetNumberSeparators();
}
