/*
 * Defines the one set of counters that the capture code updates.
 */
#include "CaptureCounters.h"

TCaptureCounters CaptureCounters;
