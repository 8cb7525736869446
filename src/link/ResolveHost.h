#pragma once

#include <QObject>
#include <QString>
#include <functional>

class TDeferredError;

// A dotted text of digits with exactly three dots, or an IPv6 literal (brackets removed), is returned as it is;
// anything else is looked up (blocking) and gives its first IPv4 address, else its first IPv6 address, or
// "0.0.0.0" when the lookup finds nothing.
// A successful lookup logs "Host '<host>' -> <address>" through the log receiver; when that line fails, its error
// is kept in deferred and the address is still returned.
QString ResolveHost(const QString& host, TDeferredError& deferred);

// A reverse lookup that does not block: done gets the name of the address (empty or the address itself when there
// is none) from the event loop, at most once, and never after context is destroyed; it may never be called.
using TReverseLookup =
    std::function<void(const QString& address, QObject* context, std::function<void(const QString& name)> done)>;
// Replaces the system's resolver (asked on threads that exit never waits for); an empty function restores it.
void SetReverseLookup(TReverseLookup lookup);
void ReverseLookup(const QString& address, QObject* context, std::function<void(const QString& name)> done);
