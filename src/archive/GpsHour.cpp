/*
 * Converts between a GPS time, an hour index, the ISO text of an hour and capture-file names. The
 * index is the days since 1899-12-30 times 24 plus the hour of the day, and the other forms are
 * worked out from it or back to it. The last functions derive the site and its files in the same
 * folder from a capture path.
 */
#include "GpsHour.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#include "CaptureClock.h"

namespace {
constexpr qint64 MsecsPerDay = 86400000;
constexpr qint64 MsecsPerHour = 3600000;

QDate Epoch() {
    return QDate(1899, 12, 30);
}
} // namespace

qint64 GpsHourIndex(TDateTime gps) {
    // NaN and infinity must be refused before the casts to integer below, which are undefined for
    // them.
    if (!std::isfinite(gps) || gps < 1 || gps > 2958466) // 1900 to 9999, as names are made
        return -1;
    const double whole = std::trunc(gps);
    qint64 days = static_cast<qint64>(whole);
    qint64 msec = std::llround((gps - whole) * static_cast<double>(MsecsPerDay));
    // Rounding can reach a full day: 23:59:59.9996 becomes 86400000 ms, and so hour 0 of the next
    // day.
    if (msec >= MsecsPerDay) {
        msec -= MsecsPerDay;
        ++days;
    }
    // 45352.5 gives 45352 * 24 + 12 = 1088460.
    return days * 24 + msec / MsecsPerHour;
}

TDateTime GpsHourStart(qint64 hour) {
    return static_cast<double>(hour) / 24.0;
}

QString GpsHourIso(qint64 hour) {
    // Needs an hour of 0 or more, as / and % round toward zero. 1088460 gives
    // "2024-03-01T12:00:00".
    const QDate date = Epoch().addDays(hour / 24);
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("T") +
           QStringLiteral("%1:00:00").arg(hour % 24, 2, 10, QLatin1Char('0'));
}

qint64 GpsHourOfIso(const QString& text) {
    static const QRegularExpression iso(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}):00:00$"));
    const QRegularExpressionMatch match = iso.match(text);
    if (!match.hasMatch())
        return -1;
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    const int hour = match.captured(2).toInt();
    // The pattern lets through 2024-02-30 and hour 24; both are refused here.
    if (!date.isValid() || hour > 23)
        return -1;
    return Epoch().daysTo(date) * 24 + hour;
}

QString UtcIso(TDateTime utc) {
    const QDateTime value = DateTimeToQt(utc);
    return value.isValid() ? value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("Z")
                           : QString();
}

QString HourCaptureName(const QString& outPath, const QString& siteText, qint64 hour) {
    // 1/48 of a day is 30 minutes.
    return CaptureFileName(outPath, siteText, GpsHourStart(hour) + 1.0 / 48.0);
}

qint64 HourOfCaptureName(const QString& baseName, const QString& site) {
    static const QRegularExpression tail(QStringLiteral("^(\\d{3})([a-x])_(\\d{4})\\.cap(\\.gz)?$"));
    if (site.size() != 4 || !baseName.startsWith(site))
        return -1;
    const QRegularExpressionMatch match = tail.match(QStringView(baseName).mid(4));
    if (!match.hasMatch())
        return -1;
    // "kx9_065o_2024.cap" of site "kx9_": day 65 is 2024-03-05 and 'o' is hour 14, so the result
    // is 45356 * 24 + 14 = 1088558. Day 366 passes only in a leap year.
    const int dayOfYear = match.captured(1).toInt();
    const int hour = match.captured(2).at(0).unicode() - 'a';
    const QDate first(match.captured(3).toInt(), 1, 1);
    if (!first.isValid() || dayOfYear < 1 || dayOfYear > first.daysInYear())
        return -1;
    return Epoch().daysTo(first.addDays(dayOfYear - 1)) * 24 + hour;
}

QString SiteOf(const QString& captureFile) {
    return QFileInfo(captureFile).fileName().left(4);
}

QString RecordFileOf(const QString& captureFile) {
    const QFileInfo info(captureFile);
    return QFileInfo(info.path() + QLatin1Char('/') + info.fileName().left(4) + QStringLiteral(".hours.jsonl"))
        .filePath();
}

QString StateFileOf(const QString& captureFile) {
    const QFileInfo info(captureFile);
    return QFileInfo(info.path() + QLatin1Char('/') + info.fileName().left(4) + QStringLiteral(".hours.state"))
        .filePath();
}
