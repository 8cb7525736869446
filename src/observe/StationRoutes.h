#pragma once

#include <functional>

#include "TStationSnapshot.h"

class TObserveServer;

// Makes the station's snapshot when asked, and only then: nobody watching costs nothing.
using TSnapshotProvider = std::function<TStationSnapshot()>;

// /metrics, /status.json and /healthz of the station.
void AddStationRoutes(TObserveServer& server, TSnapshotProvider snapshot);
