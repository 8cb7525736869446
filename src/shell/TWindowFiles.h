#pragma once

#include "TFileWorker.h"
#include "TSettingsSaver.h"

// The window's file-only work: the one worker thread, and the settings save that may wait for another
// instance's lock. Made before and gone after everything that posts to the worker.
struct TWindowFiles {
    TFileWorker worker;
    TSettingsSaver settings{worker};
};
