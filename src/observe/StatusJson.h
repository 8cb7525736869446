#pragma once

#include <QByteArray>

#include "TStationSnapshot.h"

// The status panel's content as one JSON object, times in UTC (ISO 8601), for /status.json.
QByteArray StatusJson(const TStationSnapshot& station);
