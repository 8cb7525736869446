#pragma once

#include <QDateTime>
#include <QString>

// Days since 30 December 1899 00:00; the fraction is the time of day. Local time, UTC and GPS time
// all use it and differ only by offsets.
using TDateTime = double;

constexpr double SecondsPerDay = 86400.0;

// The current local wall-clock time (uClock: from the UTC clock through the zone of this moment).
TDateTime Now();

// Conversions treat the QDateTime's wall-clock fields (date and time as shown), not its zone.
// An invalid QDateTime gives NaN; a value outside the years 1 to 9999 gives an invalid QDateTime.
TDateTime DateTimeFromQt(const QDateTime& value);
QDateTime DateTimeToQt(TDateTime value);

// Calendar parts of a date-time; false when outside the years 1 to 9999.
bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec);
// NaN when the fields do not form a valid date and time within the years 1 to 9999.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);

// The locale's short date, one blank, its long time without any time-zone part; the date alone at exactly midnight.
QString DateTimeText(TDateTime value);
// A QLocale time format with its time-zone tokens (t, tt, ...) and their surrounding blanks removed.
QString TimeFormatWithoutZone(const QString& format);
