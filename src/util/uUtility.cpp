/*
 * Formats and parses numbers and short texts for display and input. The lenient parser and the
 * grouping functions take their separators from one pair of getters, which prefer the atomic
 * overrides and otherwise ask the system locale, so text written by one is readable by the other
 * under the same settings. IntToGrouped and FloatToGrouped first make plain text and then pass it
 * through GroupDigits. WholeNumberIn stands apart: it ignores the locale and rejects what it
 * cannot read completely.
 */
#include "uUtility.h"

#include <QLocale>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Zero means "not overridden"; atomics keep reads from worker threads race-free while tests switch them.
std::atomic<char16_t> thousandsOverride{0};
std::atomic<char16_t> decimalOverride{0};

QChar FirstOr(const QString& text, char fallback) {
    return text.isEmpty() ? QChar(QLatin1Char(fallback)) : text.at(0);
}

QChar UpperAsciiOnly(QChar ch) {
    const char16_t code = ch.unicode();
    return code >= u'a' && code <= u'z' ? QChar(static_cast<char16_t>(code - u'a' + u'A')) : ch;
}

bool IsAsciiDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

} // namespace

QString PadLeft(const QString& text, int width, QChar ch) {
    return text.size() >= width ? text : QString(width - text.size(), ch) + text;
}

QString PadRight(const QString& text, int width, QChar ch) {
    return text.size() >= width ? text : text + QString(width - text.size(), ch);
}

// Both sides are folded for the comparison only, and the result keeps the original case: with
// "abc" allowed, "aBz" gives "aB".
QString KeepChars(const QString& text, const QString& allowed) {
    QString upperAllowed;
    upperAllowed.reserve(allowed.size());
    for (const QChar ch : allowed)
        upperAllowed += UpperAsciiOnly(ch);
    QString result;
    result.reserve(text.size());
    for (const QChar ch : text) {
        if (upperAllowed.contains(UpperAsciiOnly(ch)))
            result += ch;
    }
    return result;
}

int CountChar(QChar ch, const QString& text) {
    return static_cast<int>(text.count(ch));
}

QChar ThousandsSeparator() {
    const char16_t over = thousandsOverride.load();
    return over != 0 ? QChar(over) : FirstOr(QLocale::system().groupSeparator(), ',');
}

QChar DecimalSeparator() {
    const char16_t over = decimalOverride.load();
    return over != 0 ? QChar(over) : FirstOr(QLocale::system().decimalPoint(), '.');
}

// A null character counts as no override and leaves that separator to the locale.
void SetNumberSeparators(QChar thousands, QChar decimal) {
    thousandsOverride.store(thousands.unicode());
    decimalOverride.store(decimal.unicode());
}

void ResetNumberSeparators() {
    thousandsOverride.store(0);
    decimalOverride.store(0);
}

double StrToFloatLenient(const QString& text, double defaultValue) {
    const QChar thousands = ThousandsSeparator();
    const QChar decimal = DecimalSeparator();
    QString cleaned = TrimText(text);
    cleaned.remove(thousands);
    qsizetype length = 0;
    while (length < cleaned.size()) {
        const QChar ch = cleaned.at(length);
        if (!IsAsciiDigit(ch) && ch != QLatin1Char('+') && ch != QLatin1Char('-') && ch != decimal)
            break;
        ++length;
    }
    if (length == 0)
        return defaultValue;
    QString number = cleaned.left(length);
    // The C locale used for the conversion knows only '.' as the decimal point.
    number.replace(decimal, QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    return ok && std::isfinite(value) ? value : defaultValue;
}

// Groups by threes away from the decimal point on both sides: "-1234567.12345" becomes
// "-1,234,567.123,45". Text holding any other character, "nan" for instance, comes back trimmed
// but ungrouped.
QString GroupDigits(const QString& text) {
    const QString trimmed = TrimText(text);
    const QChar thousands = ThousandsSeparator();
    const QChar decimal = DecimalSeparator();
    for (const QChar ch : trimmed) {
        if (!IsAsciiDigit(ch) && ch != QLatin1Char('+') && ch != QLatin1Char('-') && ch != decimal)
            return trimmed;
    }
    if (trimmed.isEmpty())
        return trimmed;
    // The minus sign is set aside so that it does not count as a digit: "-123" must not become
    // "-,123".
    const bool negative = trimmed.startsWith(QLatin1Char('-'));
    const QString unsignedText = negative ? trimmed.mid(1) : trimmed;
    const qsizetype point = unsignedText.indexOf(decimal);
    QString integer = point < 0 ? unsignedText : unsignedText.left(point);
    QString fraction = point < 0 ? QString() : unsignedText.mid(point + 1);
    for (qsizetype at = integer.size() - 3; at > 0; at -= 3)
        integer.insert(at, thousands);
    // Inserting from the right keeps the earlier positions valid.
    for (qsizetype at = (fraction.size() - 1) / 3 * 3; at > 0; at -= 3)
        fraction.insert(at, thousands);
    QString result = negative ? QStringLiteral("-") : QString();
    result += integer;
    if (point >= 0)
        result += decimal + fraction;
    return result;
}

QString IntToGrouped(qint64 value) {
    return GroupDigits(QString::number(value));
}

// QString::number writes '.' whatever the locale, so the point is replaced afterwards. Negative
// decimals count as 0.
QString FloatToFixed(double value, int decimals) {
    QString text = QString::number(value, 'f', qMax(decimals, 0));
    text.replace(QLatin1Char('.'), DecimalSeparator());
    return text.trimmed();
}

QString FloatToGrouped(double value, int decimals) {
    return GroupDigits(FloatToFixed(value, decimals));
}

QString YesNo(bool flag) {
    return flag ? QStringLiteral("Y") : QStringLiteral("N");
}

QString AppendWord(const QString& text, const QString& word) {
    const QString trimmed = TrimText(text);
    return trimmed.isEmpty() ? word : trimmed + QLatin1Char(' ') + word;
}

// Removes one matching pair at most and keeps blanks inside it. The length check keeps a lone
// quote, which would otherwise match itself.
QString StripQuotes(const QString& text) {
    const QString trimmed = TrimText(text);
    if (trimmed.size() >= 2) {
        const QChar first = trimmed.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && trimmed.back() == first)
            return trimmed.mid(1, trimmed.size() - 2);
    }
    return trimmed;
}

// The time must be local, as Now() is; a time in the future gives a negative result.
double SecondsSince(TDateTime time) {
    return (Now() - time) * SecondsPerDay;
}

// Each unit takes what the larger ones left: 90061 gives " 1 day 1 hour 1 minute 1 second". The
// result starts with a blank, and 0 gives an empty text. A month is a twelfth of the 365-day year,
// so at most 11 months remain after the years.
QString DurationText(quint32 seconds) {
    struct Unit {
        quint32 length;
        const char* name;
    };
    static constexpr Unit units[] = {{31536000, " year"}, {2628000, " month"}, {86400, " day"},
                                     {3600, " hour"},     {60, " minute"},     {1, " second"}};
    QString result;
    quint32 rest = seconds;
    for (const Unit& unit : units) {
        const quint32 count = rest / unit.length;
        rest %= unit.length;
        if (count == 0)
            continue;
        result += QLatin1Char(' ') + QString::number(count) + QLatin1String(unit.name);
        if (count != 1)
            result += QLatin1Char('s');
    }
    return result;
}

// Cuts code points up to 32 only, so a no-break space stays, unlike with QString::trimmed.
QString TrimText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

std::optional<qint64> WholeNumberIn(const QString& text, qint64 low, qint64 high, TWholeNumberForm form) {
    const QString trimmed = text.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    int base = 10;
    if (form.hex && trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        pos = 2;
    } else if (form.sign && !trimmed.isEmpty() && (trimmed[0] == u'+' || trimmed[0] == u'-')) {
        negative = trimmed[0] == u'-';
        pos = 1;
    }
    // Nothing is left after the prefix: an empty text, a lone sign or a bare "0x".
    if (pos >= trimmed.size())
        return std::nullopt;
    // The magnitude of the lowest qint64 is one more than the highest.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; pos < trimmed.size(); ++pos) {
        const char16_t c = trimmed[pos].unicode();
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // Tested before multiplying, since the product itself could wrap. For a positive decimal,
        // 922337203685477580 may still take a 7, as (limit - 7) / 10 equals it, but with an 8 the
        // quotient is one lower and the text is rejected.
        if (magnitude > (limit - digit) / base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    // Negated while unsigned, because the magnitude of the lowest qint64 does not fit the signed
    // type.
    const qint64 value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}
