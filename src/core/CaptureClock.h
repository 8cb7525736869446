#pragma once

#include <QString>
#include <QtGlobal>

#include "TDateTime.h"

// Zone-bias cache: fixed by the first conversion of the run, so a daylight-saving change while
// running is not followed (capture names must not jump back an hour mid-run).
extern double ZoneBias; // days; UTC = local + ZoneBias
extern bool ZoneBiasKnown;

TDateTime LocalToUTC(TDateTime local);
// GPS = UTC + offset seconds; the offset text is read leniently with 18 as the default.
TDateTime UTC2GPSTime(TDateTime UTC, const QString& offsetText);
QString HourCode(quint16 hour);
QString NormalizeSite(const QString& text);
QString CaptureFileBase(const QString& site, TDateTime GPS);
// Folder with trailing separator + base name of the normalised site at that GPS time + ".cap".
QString CaptureFileName(const QString& outPath, const QString& siteText, TDateTime GPS);
