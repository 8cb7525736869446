#pragma once

#include <QString>

// A dotted text of digits with exactly three dots is returned as it is; anything else is looked up
// (blocking, IPv4) and gives its first address, or "0.0.0.0" when the lookup finds nothing.
// A successful lookup logs "Host '<host>' -> <address>" through the log receiver.
QString ResolveHost(const QString& host);
