#include "TDateTime.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 MsecsPerDay = 86400000;

QDate Epoch() {
    return QDate(1899, 12, 30);
}

// Before the epoch the whole part counts days backwards while the fraction still runs forwards,
// so the time of day is added to the day count's magnitude.
TDateTime Combine(qint64 days, qint64 msecOfDay) {
    const double time = static_cast<double>(msecOfDay) / static_cast<double>(MsecsPerDay);
    const double whole = static_cast<double>(days);
    return days >= 0 ? whole + time : whole - time;
}

bool YearInRange(const QDate& date) {
    return date.isValid() && date.year() >= 1 && date.year() <= 9999;
}

// Splits a value into a calendar date and the time of day rounded to the millisecond.
bool Split(TDateTime value, QDate& date, qint64& msecOfDay) {
    // Far outside the calendar range the day count would not fit an integer.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e7)
        return false;
    const double whole = std::trunc(value);
    qint64 days = static_cast<qint64>(whole);
    qint64 msec = std::llround(std::fabs(value - whole) * static_cast<double>(MsecsPerDay));
    if (msec >= MsecsPerDay) {
        msec -= MsecsPerDay;
        ++days;
    }
    date = Epoch().addDays(days);
    msecOfDay = msec;
    return YearInRange(date);
}

} // namespace

TDateTime DateTimeFromQt(const QDateTime& value) {
    if (!value.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return Combine(Epoch().daysTo(value.date()), value.time().msecsSinceStartOfDay());
}

QDateTime DateTimeToQt(TDateTime value) {
    QDate date;
    qint64 msec = 0;
    if (!Split(value, date, msec))
        return QDateTime();
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msec)));
}

bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) {
    QDate date;
    qint64 msecOfDay = 0;
    if (!Split(value, date, msecOfDay))
        return false;
    year = date.year();
    month = date.month();
    day = date.day();
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecOfDay));
    hour = time.hour();
    minute = time.minute();
    second = time.second();
    msec = time.msec();
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    const QDate date(year, month, day);
    if (!YearInRange(date) || !QTime::isValid(hour, minute, second, msec))
        return std::numeric_limits<double>::quiet_NaN();
    return Combine(Epoch().daysTo(date), QTime(hour, minute, second, msec).msecsSinceStartOfDay());
}

QString TimeFormatWithoutZone(const QString& format) {
    QString result;
    bool quoted = false;
    bool blankPending = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar ch = format.at(i);
        if (!quoted && ch == QLatin1Char('t')) {
            while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('t'))
                ++i;
            // The blanks that separated the zone from its neighbours go with it; one stays between neighbours.
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            while (i + 1 < format.size() && format.at(i + 1).isSpace())
                ++i;
            // Brackets that held nothing but the zone would otherwise be left empty.
            if (result.endsWith(QLatin1Char('(')) && i + 1 < format.size() && format.at(i + 1) == QLatin1Char(')')) {
                result.chop(1);
                ++i;
                while (!result.isEmpty() && result.back().isSpace())
                    result.chop(1);
                while (i + 1 < format.size() && format.at(i + 1).isSpace())
                    ++i;
            }
            blankPending = !result.isEmpty();
            continue;
        }
        if (blankPending) {
            result += QLatin1Char(' ');
            blankPending = false;
        }
        if (ch == QLatin1Char('\''))
            quoted = !quoted;
        result += ch;
    }
    return result;
}

QString DateTimeText(TDateTime value) {
    QDate date;
    qint64 msec = 0;
    if (!Split(value, date, msec))
        return QString();
    const QLocale locale = QLocale::system();
    const QString dateText = locale.toString(date, locale.dateFormat(QLocale::ShortFormat));
    if (msec == 0)
        return dateText;
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msec));
    return dateText + QLatin1Char(' ') +
           locale.toString(time, TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
}
