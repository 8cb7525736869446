#pragma once

#include <QString>

enum class TKnownFolder { LocalAppData, Documents };

// The folder's path with a trailing separator, or empty text when it cannot be had.
QString SpecialFolder(TKnownFolder kind);
