#pragma once

#include <QByteArray>

#include "TStationSnapshot.h"

// The station in Prometheus' text exposition format (0.0.4): every series named vantrel_…, with its HELP and
// TYPE, in base units, counters ending in _total, and the site as a label on each.
QByteArray MetricsText(const TStationSnapshot& station);
// A label value as the format wants it: backslash, double quote and line feed escaped.
QByteArray EscapeLabelValue(const QString& value);
