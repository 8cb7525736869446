#pragma once

#include <QByteArray>
#include <QJsonObject>

#include "TStationSnapshot.h"

// The status panel's content as one JSON object, times in UTC (ISO 8601), for /status.json. Its "content" is
// what the stream holds: {"enabled":false} alone while inspection is off, else the current hour's content object
// ("hour", as its record will carry it), the hour's covered seconds, and the totals since the program started.
QByteArray StatusJson(const TStationSnapshot& station);
// The same before it is made text; "health" is what /healthz would say: ok, and the failures, one per entry.
QJsonObject StatusJsonObject(const TStationSnapshot& station);
