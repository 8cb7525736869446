#pragma once

#include <QSslConfiguration>
#include <QString>

// What a TLS client of this program trusts: the system's certificate authorities plus those of an extra PEM file,
// with the peer's certificate always verified.
struct TTlsTrust {
    QSslConfiguration Configuration;
    // Why the trust cannot be made (names the file and what is wrong with it); empty when it can.
    QString Error;
    // The errno value that goes with Error: ENOENT or EACCES for a file that cannot be read, EPROTO for one without
    // a certificate, EPROTONOSUPPORT without TLS support.
    int ErrorCode = 0;
};

// caFile may be empty: then the system's authorities alone.
TTlsTrust MakeTlsTrust(const QString& caFile);
