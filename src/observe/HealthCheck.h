#pragma once

#include <QByteArray>

#include "TStationSnapshot.h"

// What /healthz answers: 200 while capture is on and data arrived within the time-out, else 503 with the reason.
// An unsynchronised clock is named in the body but fails nothing: a restart cannot mend it.
struct THealth {
    int status = 200;
    QByteArray body; // one reason per line
};
THealth HealthOf(const TStationSnapshot& station);
