/*
 * Pins down the day-count date format: encoding from calendar fields, decoding back, exchange with
 * QDateTime, the local clock and the text shown to users. The tests are mostly tables of cases run
 * in a loop, with a trace naming the failing row. Day zero is 30 December 1899, and NaN stands for
 * a value that is no date. Many expected values are built with EncodeDateTime, so its own tests,
 * which use literal numbers, carry the others.
 */
#include "TDateTime.h"

#include <QLocale>
#include <QTime>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct Fields {
    int year, month, day, hour, minute, second, msec;
};

TDateTime Encode(const Fields& f) {
    return EncodeDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.msec);
}

// Turns all seven fields into one string, which serves both as the trace label and as the value
// compared, so a mismatch shows the two complete dates.
std::string Describe(const Fields& f) {
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(f.year)
        .arg(f.month)
        .arg(f.day)
        .arg(f.hour)
        .arg(f.minute)
        .arg(f.second)
        .arg(f.msec)
        .toStdString();
}

} // namespace

TEST(EncodeDateTime, CountsDaysFromTheEpochWithTimeAsFraction) {
    struct Case {
        Fields fields;
        double expected;
    };
    // 15:36:54 is 56214 seconds into the day, and 56214 / 86400 = 0.650625.
    const double afternoon = (15 * 3600 + 36 * 60 + 54) / SecondsPerDay;
    // Before day zero the whole part counts days backwards while the fraction still counts time
    // forwards: 06:00 on 29 December 1899 is -1 with a quarter appended, so -1.25 and not -0.75.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},   {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},     {{1899, 12, 30, 18, 0, 0, 0}, 0.75},
        {{2024, 3, 5, 0, 0, 0, 0}, 45356.0}, {{2024, 3, 5, 15, 36, 54, 0}, 45356.0 + afternoon},
        {{1899, 12, 29, 0, 0, 0, 0}, -1.0},  {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},  {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.fields));
        EXPECT_DOUBLE_EQ(Encode(c.fields), c.expected);
    }
}

TEST(EncodeDateTime, GivesNaNForFieldsThatAreNoValidDateTime) {
    // Each row breaks one field: 29 February in a common year, month 13, years outside 1 to 9999,
    // then hour 24, minute 60, second 60 and millisecond 1000, each one past its last valid value.
    const Fields invalid[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0, 0}, {-5, 1, 1, 0, 0, 0, 0},    {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
    };
    for (const Fields& f : invalid) {
        SCOPED_TRACE(Describe(f));
        EXPECT_TRUE(std::isnan(Encode(f)));
    }
}

TEST(DecodeDateTime, InvertsEncodeDownToTheMillisecond) {
    // Covers the ends of the range, a leap day, the last millisecond of a day and dates before day
    // zero. The hardest is one millisecond past midnight on 29 December 1899, about -1.0000000116,
    // where a decoder that floors the value would land on the wrong day.
    const Fields cases[] = {
        {1899, 12, 30, 0, 0, 0, 0},      {2024, 2, 29, 23, 59, 59, 999}, {2024, 3, 5, 15, 36, 54, 321},
        {1800, 7, 4, 13, 14, 15, 16},    {1899, 12, 29, 0, 0, 0, 1},     {1, 1, 1, 0, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59, 999}, {1970, 1, 1, 12, 0, 0, 500},
    };
    for (const Fields& f : cases) {
        SCOPED_TRACE(Describe(f));
        Fields out{};
        ASSERT_TRUE(
            DecodeDateTime(Encode(f), out.year, out.month, out.day, out.hour, out.minute, out.second, out.msec));
        EXPECT_EQ(Describe(out), Describe(f));
    }
}

TEST(DecodeDateTime, RoundsToTheNearestMillisecondCarryingIntoTheNextDay) {
    // One millisecond as a fraction of a day, about 1.16e-8.
    const double msec = 1.0 / (SecondsPerDay * 1000.0);
    struct Case {
        double value;
        Fields expected;
    };
    // The first row lies 0.4 ms before midnight and must carry from 4 to 5 March, not yield 24:00
    // or millisecond 1000. The last is just short of -2: day -1 with a time 0.3 ms before
    // midnight, which rounds up into 30 December 1899, day 0.
    const Case cases[] = {
        {EncodeDateTime(2024, 3, 5) - 0.4 * msec, {2024, 3, 5, 0, 0, 0, 0}},
        {EncodeDateTime(2024, 3, 5, 12) + 0.6 * msec, {2024, 3, 5, 12, 0, 0, 1}},
        {EncodeDateTime(2024, 3, 5, 12) + 0.4 * msec, {2024, 3, 5, 12, 0, 0, 0}},
        {-1.0 - (1.0 - 0.3 * msec), {1899, 12, 30, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.expected));
        Fields out{};
        ASSERT_TRUE(DecodeDateTime(c.value, out.year, out.month, out.day, out.hour, out.minute, out.second, out.msec));
        EXPECT_EQ(Describe(out), Describe(c.expected));
    }
}

TEST(DecodeDateTime, RejectsValuesOutsideTheYearsOneToTenThousand) {
    // The first two lie one day beyond either end, at -693594 and 2958466. The huge values and
    // infinities would overflow an integer day count if converted before the range check, and NaN
    // slips through a check that only asks whether a value is too small or too large.
    const double values[] = {
        EncodeDateTime(1, 1, 1) - 1.0,
        EncodeDateTime(9999, 12, 31) + 1.0,
        1e300,
        -1e300,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    for (const double value : values) {
        SCOPED_TRACE(value);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        EXPECT_FALSE(DecodeDateTime(value, y, mo, d, h, mi, s, ms));
        EXPECT_FALSE(DateTimeToQt(value).isValid());
    }
}

TEST(DateTimeQt, ConvertsWallClockFieldsRegardlessOfZone) {
    const QDate date(2024, 3, 5);
    const QTime time(15, 36, 54, 321);
    // The three QDateTime values below can name different instants, yet they show the same date
    // and time and so must give the same number.
    const TDateTime expected = EncodeDateTime(2024, 3, 5, 15, 36, 54, 321);
    EXPECT_DOUBLE_EQ(DateTimeFromQt(QDateTime(date, time)), expected);
    EXPECT_DOUBLE_EQ(DateTimeFromQt(QDateTime(date, time, Qt::UTC)), expected);
    EXPECT_DOUBLE_EQ(DateTimeFromQt(QDateTime(date, time, Qt::OffsetFromUTC, 5 * 3600)), expected);
    EXPECT_DOUBLE_EQ(DateTimeFromQt(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);

    // An excess of 0.4 ms must round away, leaving millisecond 321.
    const QDateTime back = DateTimeToQt(expected + 0.4 / (SecondsPerDay * 1000.0));
    EXPECT_EQ(back.date(), date);
    EXPECT_EQ(back.time(), time);
    EXPECT_TRUE(std::isnan(DateTimeFromQt(QDateTime())));
}

TEST(Now, ReadsTheLocalWallClock) {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = DateTimeToQt(Now());
    const QDateTime after = QDateTime::currentDateTime();
    // The two readings bracket the call. No tolerance is allowed, so the round trip through
    // TDateTime must keep whole milliseconds.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(TimeFormatWithoutZone, DropsZoneTokensWithTheirBlanks) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // A t inside quotes is literal text and stays, as in 'at', and a doubled quote does not end
    // the quoted part. The narrow no-break space U+202F counts as a blank, parentheses go with the
    // token they enclose, and a token between two parts leaves one blank behind.
    const Case cases[] = {
        {"HH:mm:ss t", "HH:mm:ss"},
        {"h:mm:ss AP tttt", "h:mm:ss AP"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"HH:mm  t  ss", "HH:mm ss"},
        {"HH:mm:ss\u202ft", "HH:mm:ss"},
        {"HH 'at' mm t", "HH 'at' mm"},
        {"HH 'o''clock' t", "HH 'o''clock'"},
        {"H:mm:ss (t)", "H:mm:ss"},
        {"(t) H:mm", "H:mm"},
        {"HH:mm:ss", "HH:mm:ss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(TimeFormatWithoutZone(QString::fromUtf8(c.format)), QString::fromUtf8(c.expected));
    }
}

TEST(DateTimeText, ShowsTheDateAloneOnlyAtExactMidnight) {
    const QLocale locale = QLocale::system();
    // Expected text comes from the system locale, so the test does not depend on one date order or
    // digit set.
    const QString dateText = locale.toString(QDate(2024, 3, 5), QLocale::ShortFormat);
    EXPECT_EQ(DateTimeText(EncodeDateTime(2024, 3, 5)), dateText);

    const QString text = DateTimeText(EncodeDateTime(2024, 3, 5, 15, 36, 54));
    // Must be fatal, because the time is cut out below by the length of this prefix.
    ASSERT_TRUE(text.startsWith(dateText + QLatin1Char(' '))) << text.toStdString();
    const QString timeText = text.mid(dateText.size() + 1);
    EXPECT_EQ(timeText, timeText.trimmed());
    EXPECT_TRUE(timeText.contains(locale.toString(36)) && timeText.contains(locale.toString(54)))
        << timeText.toStdString();
    // Taken for the same moment, since the abbreviation can change with summer time.
    const QString zone = QDateTime(QDate(2024, 3, 5), QTime(15, 36, 54)).timeZoneAbbreviation();
    if (!zone.isEmpty()) {
        EXPECT_FALSE(timeText.contains(zone)) << timeText.toStdString();
    }

    // One millisecond past midnight already brings the time back, so the value decides and not the
    // time as displayed.
    EXPECT_NE(DateTimeText(EncodeDateTime(2024, 3, 5, 0, 0, 0, 1)), dateText);
    EXPECT_TRUE(DateTimeText(std::numeric_limits<double>::quiet_NaN()).isEmpty());
}
