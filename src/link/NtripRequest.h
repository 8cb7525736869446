#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "uErrors.h"

// A request that cannot be sent as asked (a field holds a character that would break or add a request line).
// Its message never holds the password.
class ENtripRequestError : public EVantrelError {
    using EVantrelError::EVantrelError;
};

// "1", "2" and "2s" (version 2 over TLS), as the settings and the command line give it.
enum class TNtripVersion { One, Two, TwoTls };
std::optional<TNtripVersion> ParseNtripVersion(const QString& text);
QString NtripVersionText(TNtripVersion version);

// What a request to a caster is made of.
struct TNtripRequestInputs {
    TNtripVersion version = TNtripVersion::Two;
    QString host; // name, IPv4 or IPv6 address, as typed (an IPv6 address with or without brackets)
    int port = 2101;
    QString mountpoint; // with or without its leading '/'
    QString user;       // no authorization when empty
    QString password;
    QString agentVersion; // the program's version for the User-Agent line
};

// The bytes that ask for the mountpoint's stream. Throws ENtripRequestError when the mountpoint is empty or a
// field cannot be sent as it is.
QByteArray NtripStreamRequest(const TNtripRequestInputs& in);
// The bytes that ask for the caster's sourcetable (the mountpoint is not used).
QByteArray NtripSourcetableRequest(const TNtripRequestInputs& in);
