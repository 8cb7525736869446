#pragma once

#include <QString>
#include <QtGlobal>

#include "TDateTime.h"

// Hours counted from the date-time epoch. The instant is rounded to the millisecond first, as capture
// names are, so a chunk's hour and its file name always agree. -1 for a time no capture name can have.
qint64 GpsHourIndex(TDateTime gps);
TDateTime GpsHourStart(qint64 hour);
// "2026-03-01T00:00:00": the hour on the GPS time scale, so without a zone suffix.
QString GpsHourIso(qint64 hour);
// The hour index of such a text; -1 for any other text.
qint64 GpsHourOfIso(const QString& text);
// "2026-03-01T00:59:42.125Z"
QString UtcIso(TDateTime utc);
// The capture-file name of the hour, taken at its middle so no rounding moves it.
QString HourCaptureName(const QString& outPath, const QString& siteText, qint64 hour);
// The hour of a capture-file base name of the site ("kx9_065o_2024.cap" or ".cap.gz"); -1 for any other name.
qint64 HourOfCaptureName(const QString& baseName, const QString& site);
// "<folder>/<site>.hours.jsonl" and "<folder>/<site>.hours.state" of a capture-file name.
QString RecordFileOf(const QString& captureFile);
QString StateFileOf(const QString& captureFile);
// The site part of a capture-file name.
QString SiteOf(const QString& captureFile);
