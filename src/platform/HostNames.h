#pragma once

#include <QString>
#include <string>

// Questions to the system's resolver. Each may wait for it: callers keep them off the event loop, or accept the
// wait where it is theirs to accept.

// The name registered for a numeric IPv4 or IPv6 address; empty when there is none or the text is no address.
std::string NameOfAddress(const std::string& address);
// True when the text is a numeric IPv6 address (with a zone after "%" for a link-local one).
bool IsNumericIPv6(const QString& text);
// The numeric address of a host name, an IPv4 one when it has one; empty when it has none.
QString AddressOfHost(const QString& host);
