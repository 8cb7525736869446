#pragma once

#include <QString>

// The file version compiled in from the build's project version.
QString FileVersion();
// "Ver: " + the file version.
QString VersionText();
