#pragma once

#include <QString>
#include <QtGlobal>

#include "TDateTime.h"

// UTC comes from the system's UTC clock (UtcNow), never from the local time and a zone bias: a daylight-saving
// change or a new zone must not move capture names.
// GPS = UTC + offset seconds; the offset text is read leniently with 18 as the default.
TDateTime GpsTimeOfUtc(TDateTime UTC, const QString& offsetText);
QString HourCode(quint16 hour);
QString NormalizeSite(const QString& text);
QString CaptureFileBase(const QString& site, TDateTime GPS);
// Folder with trailing separator + base name of the normalised site at that GPS time + ".cap".
QString CaptureFileName(const QString& outPath, const QString& siteText, TDateTime GPS);
