#include "CaptureClock.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "uFileSizeEx.h"
#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
const QString SiteChars = QStringLiteral("0123456789_-abcdefghijklmnopqrstuvwxyz");
const double DefaultGpsOffset = 18;

// The hour a GPS time falls in, counted as DecodeDateTime rounds it; -1 where names are not reused.
qint64 HourSlot(TDateTime GPS) {
    constexpr qint64 MSecsPerDay = 86400000;
    if (!std::isfinite(GPS) || GPS < 0 || GPS > 1.0e7)
        return -1;
    const double whole = std::trunc(GPS);
    return (static_cast<qint64>(whole) * MSecsPerDay + std::llround((GPS - whole) * MSecsPerDay)) / 3600000;
}

// Offset text of plain digits and signs reads the same in every locale, so its value is kept.
double GpsOffsetSeconds(const QString& text) {
    static QString lastText;
    static double lastSeconds = DefaultGpsOffset;
    static bool known = false;
    if (known && text == lastText)
        return lastSeconds;
    const double seconds = StrToFloatLenient(text, DefaultGpsOffset);
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar ch) {
        return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('+') || ch == QLatin1Char('-');
    });
    if (plain) {
        lastText = text;
        lastSeconds = seconds;
        known = true;
    }
    return seconds;
}

QString LowerAsciiLetters(const QString& text) {
    QString result = text;
    for (QChar& ch : result)
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))
            ch = QChar(ch.unicode() + 32);
    return result;
}
} // namespace

TDateTime GpsTimeOfUtc(TDateTime UTC, const QString& offsetText) {
    return UTC + GpsOffsetSeconds(offsetText) / SecondsPerDay;
}

QString HourCode(quint16 hour) {
    return hour <= 23 ? QString(QChar(97 + hour)) : QStringLiteral("_");
}

QString NormalizeSite(const QString& text) {
    return PadRight(KeepChars(LowerAsciiLetters(text), SiteChars).left(4), 4, QLatin1Char('_'));
}

QString CaptureFileBase(const QString& site, TDateTime GPS) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (DecodeDateTime(GPS, year, month, day, hour, minute, second, msec)) {
        // From the decoded date, not GPS - 1 January: decoding rounds to the millisecond and may carry into
        // the next day, and hour and day must come from the same instant.
        const int dayOfYear = QDate(year, month, day).dayOfYear();
        const QString sitePart = PadRight(site.left(4), 4, QLatin1Char('_')).toLower();
        return sitePart + PadLeft(QString::number(dayOfYear), 3, QLatin1Char('0')) +
               HourCode(static_cast<quint16>(hour)) + QLatin1Char('_') + QString::number(year);
    }
    // The bytes are still captured under a name that sorts apart from every real hour.
    const QString when = std::isfinite(GPS) ? QString::number(GPS, 'f', 6) : QStringLiteral("?");
    LogToSink(QStringLiteral("?? Unabled to create filename for site '") + site + QStringLiteral("' for ") + when);
    return site.toLower() + QStringLiteral("000z_9999");
}

QString CaptureFileName(const QString& outPath, const QString& siteText, TDateTime GPS) {
    // Every received chunk is named, and the name changes only with the hour, the folder or the site.
    static struct {
        QString outPath, siteText, name;
        qint64 slot = -1;
    } last;
    const qint64 slot = HourSlot(GPS);
    if (slot >= 0 && slot == last.slot && outPath == last.outPath && siteText == last.siteText)
        return last.name;
    const QString name =
        IncludeTrailingBackslash(outPath) + CaptureFileBase(NormalizeSite(siteText), GPS) + QStringLiteral(".cap");
    last = {outPath, siteText, name, slot};
    return name;
}
