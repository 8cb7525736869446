#include "TStationSnapshot.h"
