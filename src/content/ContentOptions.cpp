/*
 * Interprets a site's stream inspection settings, which are stored as typed. The getters of
 * TContentOptions and the Check functions share the same parsers, so a number the checks refuse is
 * also one the getters replace by its default. The checks return an empty string for valid text
 * and a hint otherwise; the getters report nothing.
 */
#include "ContentOptions.h"

#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace {
const double DefaultCorruptedAfterSeconds = 60;
// As for an outage: longer than any stretch worth telling apart from a stream that stays broken.
const double MaxCorruptedAfterSeconds = 1e6;
const double DefaultArpToleranceM = 1;

std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Zero is a valid value here and must stay distinct from no value. "90" gives 90, while "2000000"
// gives nothing and CorruptedAfterSeconds then falls back to 60.
std::optional<double> CorruptedSeconds(const QString& text) {
    const std::optional<double> value = Number(text);
    if (!value || *value < 0 || *value > MaxCorruptedAfterSeconds)
        return std::nullopt;
    return value;
}

// Unlike the seconds, a tolerance of 0 is refused.
std::optional<double> Metres(const QString& text) {
    const std::optional<double> value = Number(text);
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

// "1005, ,1077," gives "1005" and "1077".
QStringList Items(const QString& text) {
    QStringList items;
    for (const QString& item : text.split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

bool IsMessageType(const QString& item) {
    static const QRegularExpression rtcm(QStringLiteral("^[0-9]{1,4}$"));
    static const QRegularExpression ubx(QStringLiteral("^[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}$"));
    // A letter first, so that a number too large for RTCM 3 is not taken for a sentence.
    static const QRegularExpression nmea(QStringLiteral("^[A-Za-z][A-Za-z0-9]{4,5}$"));
    // Up to four digits are judged as an RTCM number alone, so "4096" is refused here; "10050" has
    // five digits and fits none of the patterns.
    if (rtcm.match(item).hasMatch()) {
        const int number = item.toInt();
        return number >= 1 && number <= 4095;
    }
    return ubx.match(item).hasMatch() || nmea.match(item).hasMatch();
}
} // namespace

// Anything but "off" leaves the inspection on, even text that CheckContent refuses.
bool TContentOptions::Enabled() const {
    return content.trimmed().compare(QStringLiteral("off"), Qt::CaseInsensitive) != 0;
}

double TContentOptions::CorruptedAfterSeconds() const {
    return CorruptedSeconds(corruptedAfter).value_or(DefaultCorruptedAfterSeconds);
}

double TContentOptions::ArpToleranceM() const {
    return Metres(arpTolerance).value_or(DefaultArpToleranceM);
}

// Items are not validated here; one that CheckExpectTypes refuses is still returned.
QStringList TContentOptions::ExpectTypes() const {
    QStringList types = Items(expectTypes);
    for (QString& type : types)
        type = type.toUpper();
    return types;
}

QString CheckContent(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() || t.compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0 ||
                   t.compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0
               ? QString()
               : QStringLiteral("on or off");
}

// The optional is tested for holding a value, not for its amount, so "0" is valid.
QString CheckCorruptedAfter(const QString& text) {
    return text.trimmed().isEmpty() || CorruptedSeconds(text) ? QString()
                                                              : QStringLiteral("a number of seconds up to 1000000, "
                                                                               "0 for none");
}

QString CheckArpTolerance(const QString& text) {
    return text.trimmed().isEmpty() || Metres(text) ? QString() : QStringLiteral("a number of metres above 0");
}

// The first bad item decides; a text of nothing but blanks and commas is valid.
QString CheckExpectTypes(const QString& text) {
    for (const QString& item : Items(text))
        if (!IsMessageType(item))
            return QStringLiteral("a comma-separated list of RTCM 3 message numbers (1-4095), UBX types as two hex "
                                  "pairs (02-15) or NMEA sentences (GNGGA)");
    return QString();
}
