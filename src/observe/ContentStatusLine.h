#pragma once

#include <QString>

#include "TLiveContent.h"

// What the stream holds in one short line for the window's status bar, e.g. "RTCM3 1 Hz · ID 610 · 98% epochs":
// the protocols seen, the epoch rate and station ID once known, and the current hour's completeness. Empty while
// inspection is off.
QString ContentStatusLine(const TLiveContent& content);
