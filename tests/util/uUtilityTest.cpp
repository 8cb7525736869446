/*
 * Checks the number, duration and text helpers declared in uUtility.h, mostly by walking tables
 * that pair an input with its expected result. The thousands and decimal separators are state
 * shared by the formatting and parsing helpers, so the tests that rely on them override them
 * through SeparatorScope and drop the override when the block or loop pass ends. Table text goes
 * through QString::fromUtf8 or fromLatin1 before it reaches the helper. Most loops add the current
 * row to the failure message, because a line number alone would not tell which row failed.
 */
#include "uUtility.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Puts the system separators back even when an assertion fails mid-test.
class SeparatorScope {
public:
    // Both parameters are QChar, so swapped arguments would compile; the thousands separator comes
    // first.
    SeparatorScope(QChar thousands, QChar decimal) { SetNumberSeparators(thousands, decimal); }
    // The reset returns to the system's separators, not to those in force before the constructor
    // ran, so the end of a nested scope would also drop the override of the outer one.
    ~SeparatorScope() { ResetNumberSeparators(); }
    // A copy would run the destructor a second time and reset the separators while the other
    // object still needs them.
    SeparatorScope(const SeparatorScope&) = delete;
    SeparatorScope& operator=(const SeparatorScope&) = delete;
};

constexpr char English = 'E';
constexpr char German = 'G';

// Anything but English falls to the German side, here and in DecimalFor, so the two stay a
// consistent pair.
QChar ThousandsFor(char convention) {
    return QLatin1Char(convention == English ? ',' : '.');
}
QChar DecimalFor(char convention) {
    return QLatin1Char(convention == English ? '.' : ',');
}

} // namespace

TEST(GroupDigits, GroupsIntegerAndFractionWithEitherConvention) {
    struct Case {
        char convention;
        const char* input;
        const char* expected;
    };
    // Integer digits are grouped from the right and fraction digits from the left, both with the
    // thousands separator: -1234.5678 splits into 1|234 and 567|8, giving -1,234.567,8. Outer
    // blanks go, a trailing decimal separator stays, and input that is already grouped keeps its
    // form.
    const Case cases[] = {
        {English, "", ""},
        {English, "  \t ", ""},
        {English, "1", "1"},
        {English, "123", "123"},
        {English, "1234", "1,234"},
        {English, "1234567", "1,234,567"},
        {English, "-123", "-123"},
        {English, "-1234.5678", "-1,234.567,8"},
        {English, " 12345.6 ", "12,345.6"},
        {English, "0.123456", "0.123,456"},
        {English, "0.1234567", "0.123,456,7"},
        {English, "1234.", "1,234."},
        {English, "12 kB", "12 kB"},
        {English, " 1,234 ", "1,234"},
        {German, "-1234,5678", "-1.234,567.8"},
        {German, "1234567", "1.234.567"},
        {German, "0,1234", "0,123.4"},
        {German, "1.5", "1.5"},
    };
    for (const Case& c : cases) {
        // Starting from a std::string matters: adding the char straight to the literal would be
        // pointer arithmetic, not concatenation.
        SCOPED_TRACE(std::string(1, c.convention) + " \"" + c.input + "\"");
        // Lives for one pass, so rows of both conventions can share the table.
        const SeparatorScope scope(ThousandsFor(c.convention), DecimalFor(c.convention));
        EXPECT_EQ(GroupDigits(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(GroupDigits, NumberFormattersGroupAndUseTheDecimalSeparator) {
    {
        const SeparatorScope scope(QLatin1Char(','), QLatin1Char('.'));
        EXPECT_EQ(IntToGrouped(0), QStringLiteral("0"));
        EXPECT_EQ(IntToGrouped(-1234567), QStringLiteral("-1,234,567"));
        // The magnitude of this value does not fit in qint64, so a formatter that simply negated
        // the number before grouping would overflow.
        EXPECT_EQ(IntToGrouped(std::numeric_limits<qint64>::min()), QStringLiteral("-9,223,372,036,854,775,808"));
        // FloatToFixed rounds and uses the decimal separator but does not group; FloatToGrouped
        // adds the grouping.
        EXPECT_EQ(FloatToFixed(1234.5678, 2), QStringLiteral("1234.57"));
        EXPECT_EQ(FloatToFixed(2.6, 0), QStringLiteral("3"));
        EXPECT_EQ(FloatToFixed(-0.5, 3), QStringLiteral("-0.500"));
        EXPECT_EQ(FloatToGrouped(1234567.891, 3), QStringLiteral("1,234,567.891"));
        // Padding to four decimals comes before grouping: 1234.5 becomes 1234.5000, whose fraction
        // splits into 500 and 0.
        EXPECT_EQ(FloatToGrouped(-1234.5, 4), QStringLiteral("-1,234.500,0"));
    }
    // The block above has to close first, since its scope's reset would otherwise come after this
    // override and undo it.
    const SeparatorScope scope(QLatin1Char('.'), QLatin1Char(','));
    EXPECT_EQ(FloatToFixed(1234.5678, 2), QStringLiteral("1234,57"));
    EXPECT_EQ(FloatToGrouped(1234567.25, 2), QStringLiteral("1.234.567,25"));
    EXPECT_EQ(IntToGrouped(1000), QStringLiteral("1.000"));
}

TEST(StrToFloatLenient, ParsesTheLeadingNumberOrFallsBackToTheDefault) {
    // No row parses to this value, so a fallback cannot be mistaken for a parsed number.
    constexpr double Default = -99.0;
    struct Case {
        char convention;
        const char* input;
        double expected;
    };
    // Thousands separators are skipped wherever they stand, so the German reading of 20.5 is 205.
    // A letter or blank after the digits ends the number, which makes 1e5 read as 1, whereas a
    // second sign or decimal separator rejects the whole input and gives the default.
    const Case cases[] = {
        {English, "20.5 sec", 20.5},   {English, "1,000", 1000.0}, {English, "1,234,567.5 bytes", 1234567.5},
        {English, "  -3.25  ", -3.25}, {English, "\t42\n", 42.0},  {English, "+7", 7.0},
        {English, ".5", 0.5},          {English, "12abc34", 12.0}, {English, "1e5", 1.0},
        {English, "abc", Default},     {English, "", Default},     {English, "   ", Default},
        {English, "+", Default},       {English, "1-2", Default},  {English, "1.2.3", Default},
        {German, "20,5 s", 20.5},      {German, "1.000", 1000.0},  {German, "1.234,5", 1234.5},
        {German, "20.5", 205.0},       {German, "-0,25x", -0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.convention) + " \"" + c.input + "\"");
        const SeparatorScope scope(ThousandsFor(c.convention), DecimalFor(c.convention));
        EXPECT_DOUBLE_EQ(StrToFloatLenient(QString::fromUtf8(c.input), Default), c.expected);
    }
}

TEST(StrToFloatLenient, ReturnsTheDefaultForValuesBeyondDoubleRange) {
    const SeparatorScope scope(QLatin1Char(','), QLatin1Char('.'));
    // A 1 with 400 zeros lies far above the largest double, about 1.8e308; the default must come
    // back instead of an infinity, for either sign.
    const QString huge = QStringLiteral("1") + QString(400, QLatin1Char('0'));
    EXPECT_DOUBLE_EQ(StrToFloatLenient(huge, 5.0), 5.0);
    EXPECT_DOUBLE_EQ(StrToFloatLenient(QLatin1Char('-') + huge, 5.0), 5.0);
}

TEST(NumberSeparators, OverridesLastUntilReset) {
    // Set without SeparatorScope because the reset is itself under test; EXPECT failures do not
    // leave the function, so the reset below is still reached. U+2019 lies outside Latin-1 and
    // needs a full QChar.
    SetNumberSeparators(QChar(0x2019), QLatin1Char(','));
    EXPECT_EQ(ThousandsSeparator(), QChar(0x2019));
    EXPECT_EQ(DecimalSeparator(), QLatin1Char(','));
    ResetNumberSeparators();
    const QLocale system = QLocale::system();
    // QLocale hands out strings here, while the helpers return one QChar, so the first code unit
    // is compared.
    EXPECT_EQ(ThousandsSeparator(), system.groupSeparator().at(0));
    EXPECT_EQ(DecimalSeparator(), system.decimalPoint().at(0));
}

TEST(DurationText, SpellsEachNonZeroUnitWithItsPlural) {
    struct Case {
        quint32 seconds;
        const char* expected;
    };
    // Each unit brings its own leading space, and zero seconds give an empty text. A year is 365
    // days and a month a twelfth of that, 2628000 seconds or 30 days 10 hours. The last row is the
    // quint32 maximum: 136 years leave 6071295 seconds, 2 months leave 815295, 9 days leave 37695,
    // which is 10:28:15.
    const Case cases[] = {
        {0, ""},
        {1, " 1 second"},
        {59, " 59 seconds"},
        {60, " 1 minute"},
        {61, " 1 minute 1 second"},
        {3725, " 1 hour 2 minutes 5 seconds"},
        {86400, " 1 day"},
        {2 * 86400 + 120, " 2 days 2 minutes"},
        {2628000, " 1 month"},
        {31536000, " 1 year"},
        {31536000 + 2 * 2628000 + 86400 + 1, " 1 year 2 months 1 day 1 second"},
        {4294967295u, " 136 years 2 months 9 days 10 hours 28 minutes 15 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(DurationText(c.seconds), QString::fromUtf8(c.expected));
    }
}

TEST(KeepChars, KeepsAllowedCharactersIgnoringAsciiCaseOnly) {
    const QString siteChars = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    struct Case {
        const char* text;
        QString allowed;
        const char* expected;
    };
    // Kept characters retain the case they have in the text. Outside ASCII the match is exact: é
    // passes for é, but neither for É nor for a plain E. An empty allowed set keeps nothing.
    const Case cases[] = {
        {"Zürich-Nord 2", siteChars, "Zrich-Nord2"},
        {"São Paulo_Ost", siteChars, "SoPauloOst"},
        {"b1a2", QStringLiteral("AB"), "ba"},
        {"Café", QStringLiteral("CAFE"), "Caf"},
        {"café", QStringLiteral("CAFÉ"), "caf"},
        {"CAFÉ", QStringLiteral("café"), "CAF"},
        {"é", QStringLiteral("é"), "é"},
        {"a.b,c", QStringLiteral("."), "."},
        {"", siteChars, ""},
        {"abc", QString(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KeepChars(QString::fromUtf8(c.text), c.allowed), QString::fromUtf8(c.expected));
    }
}

TEST(StripQuotes, RemovesOnlyAMatchingOuterPair) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Blanks outside the quotes are trimmed first, then one layer is removed, so quotes inside
    // survive. A lone quote character is not a pair and stays.
    const Case cases[] = {
        {"\"abc\"", "abc"}, {"'abc'", "abc"},   {"  'a b'  ", "a b"}, {"\"\"", ""},
        {"'a'b'", "a'b"},   {"\"'x'\"", "'x'"}, {"\"abc'", "\"abc'"}, {"'abc", "'abc"},
        {"\"", "\""},       {"'", "'"},         {" plain ", "plain"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(StripQuotes(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(Padding, FillsUpToTheWidthWithoutCutting) {
    EXPECT_EQ(PadLeft(QStringLiteral("7"), 3, QLatin1Char('0')), QStringLiteral("007"));
    EXPECT_EQ(PadLeft(QString(), 2, QLatin1Char('x')), QStringLiteral("xx"));
    EXPECT_EQ(PadLeft(QStringLiteral("1234"), 3, QLatin1Char('0')), QStringLiteral("1234"));
    EXPECT_EQ(PadRight(QStringLiteral("ab"), 4, QLatin1Char('.')), QStringLiteral("ab.."));
    EXPECT_EQ(PadRight(QStringLiteral("abcde"), 2, QLatin1Char(' ')), QStringLiteral("abcde"));
    EXPECT_EQ(PadRight(QStringLiteral("abc"), 3, QLatin1Char('-')), QStringLiteral("abc"));
}

TEST(TrimText, RemovesBlanksAndControlCharactersButNotOtherSpaces) {
    EXPECT_EQ(TrimText(QStringLiteral("\t\r\n a b \x01\x1f")), QStringLiteral("a b"));
    EXPECT_EQ(TrimText(QStringLiteral(" a\tb ")), QStringLiteral("a\tb"));
    // QString::trimmed() would strip the no-break space and leave \x01 in the case above, so it
    // cannot stand in for TrimText.
    EXPECT_EQ(TrimText(QStringLiteral("\u00a0x\u00a0")), QStringLiteral("\u00a0x\u00a0"));
    // A null and an empty QString compare equal, so this accepts either.
    EXPECT_EQ(TrimText(QStringLiteral(" \x02 ")), QString());
}

TEST(TextHelpers, CountFlagAndAppendWord) {
    EXPECT_EQ(CountChar(QLatin1Char('.'), QStringLiteral("1.2.3.")), 3);
    EXPECT_EQ(CountChar(QLatin1Char('x'), QString()), 0);
    EXPECT_EQ(YesNo(true), QStringLiteral("Y"));
    EXPECT_EQ(YesNo(false), QStringLiteral("N"));
    // The existing text is trimmed before the word is joined with one space; when nothing remains,
    // no space is added.
    EXPECT_EQ(AppendWord(QString(), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(AppendWord(QStringLiteral("  \t"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(AppendWord(QStringLiteral(" a b "), QStringLiteral("c")), QStringLiteral("a b c"));
}

TEST(SecondsSince, CountsWallClockSecondsFromAnEarlierTime) {
    const TDateTime start = Now();
    // TDateTime counts in days, hence the division to step back 90 seconds.
    const double elapsed = SecondsSince(start - 90.0 / SecondsPerDay);
    // Must be read after SecondsSince has run, so that the bound covers the time the call itself
    // took. The millisecond of slack in both checks absorbs rounding of the day fractions.
    const double upperBound = (Now() - start) * SecondsPerDay + 90.0;
    EXPECT_GE(elapsed, 90.0 - 1e-3);
    EXPECT_LE(elapsed, upperBound + 1e-3);
}

TEST(WholeNumberIn, TakesOnlyAWholeNumberOfItsFormWithinTheRange) {
    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    constexpr qint64 Min = std::numeric_limits<qint64>::min();
    // The default form takes neither a sign nor a 0x prefix; surrounding blanks and leading zeros
    // are still accepted.
    const TWholeNumberForm digits;
    const TWholeNumberForm sign{.sign = true};
    // Even with both flags set, a sign cannot be combined with a hex number: -0x1 and 0x-1 are
    // refused.
    const TWholeNumberForm hex{.sign = true, .hex = true};
    const struct {
        const char* text;
        qint64 low;
        qint64 high;
        TWholeNumberForm form;
        // An optional keeps a valid 0 apart from a refusal.
        std::optional<qint64> expected;
    } cases[] = {
        {"0", 0, 10, digits, 0},
        {"10", 0, 10, digits, 10},
        {"11", 0, 10, digits, std::nullopt},
        {"4", 5, 10, digits, std::nullopt},
        {"5", 5, 10, digits, 5},
        {"  7\t", 0, 10, digits, 7},
        {"007", 0, 10, digits, 7},
        {"", 0, 10, digits, std::nullopt},
        {"   ", 0, 10, digits, std::nullopt},
        {"1 2", 0, 100, digits, std::nullopt},
        {"7d", 0, 100, digits, std::nullopt},
        {"1.5", 0, 100, digits, std::nullopt},
        {"1e3", 0, 10000, digits, std::nullopt},
        {"+5", 0, 10, digits, std::nullopt},
        {"-1", -10, 10, digits, std::nullopt},
        {"+5", 0, 10, sign, 5},
        {"-1", -10, 10, sign, -1},
        {"-11", -10, 10, sign, std::nullopt},
        {"-", -10, 10, sign, std::nullopt},
        {"+-1", -10, 10, sign, std::nullopt},
        {"- 1", -10, 10, sign, std::nullopt},
        {"0x10", 0, 100, digits, std::nullopt},
        {"0x10", 0, 100, sign, std::nullopt},
        {"0x10", 0, 100, hex, 16},
        {"0XfF", 0, 1000, hex, 255},
        {"0x", 0, 100, hex, std::nullopt},
        {"0xg", 0, 100, hex, std::nullopt},
        {"-0x1", -10, 10, hex, std::nullopt},
        {"0x-1", -10, 10, hex, std::nullopt},
        {"0x7fffffff", 0, 0x7fffffff, hex, 0x7fffffff},
        {"0x80000000", 0, 0x7fffffff, hex, std::nullopt},
        {"9223372036854775807", 0, Max, digits, Max},
        {"9223372036854775808", 0, Max, digits, std::nullopt},
        {"-9223372036854775808", Min, Max, sign, Min},
        {"-9223372036854775809", Min, Max, sign, std::nullopt},
        {"99999999999999999999999", 0, Max, digits, std::nullopt},
        {"18446744073709551617", 0, Max, digits, std::nullopt},
        {"0x8000000000000000", 0, Max, hex, std::nullopt},
        {"0x10000000000000001", 0, Max, hex, std::nullopt},
    };
    // The rows near the end guard against wraparound: 18446744073709551617 is 2^64 + 1 and would
    // become 1 in 64 bits, which lies within the range and would look valid.
    for (const auto& c : cases)
        EXPECT_EQ(WholeNumberIn(QString::fromLatin1(c.text), c.low, c.high, c.form), c.expected)
            << "'" << c.text << "' in [" << c.low << ", " << c.high << "]";
    // Digits of other scripts are no number here.
    EXPECT_EQ(WholeNumberIn(QStringLiteral("\u0661\u0662"), 0, 100), std::nullopt);
    // QChar::isDigit() accepts this fullwidth 1, so a digit check built on it would let the text
    // through. The form is left out here, which leaves it to the default argument.
    EXPECT_EQ(WholeNumberIn(QStringLiteral("\uFF11"), 0, 100), std::nullopt);
}
