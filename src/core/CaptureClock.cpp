#include "CaptureClock.h"

#include <QDateTime>
#include <cmath>

#include "uFileSizeEx.h"
#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
const QString SiteChars = QStringLiteral("0123456789_-abcdefghijklmnopqrstuvwxyz");
const double DefaultGpsOffset = 18;

QString LowerAsciiLetters(const QString& text) {
    QString result = text;
    for (QChar& ch : result)
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))
            ch = QChar(ch.unicode() + 32);
    return result;
}
} // namespace

TDateTime UTC2GPSTime(TDateTime UTC, const QString& offsetText) {
    return UTC + StrToFloatLenient(offsetText, DefaultGpsOffset) / SecondsPerDay;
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
    return IncludeTrailingBackslash(outPath) + CaptureFileBase(NormalizeSite(siteText), GPS) + QStringLiteral(".cap");
}
