#pragma once

#include <QHostAddress>
#include <QObject>

#include "TClientSocket.h"

// Non-blocking TCP server, any number of receiving clients.
class TServerSocket : public QObject {
    Q_OBJECT
public:
    explicit TServerSocket(QObject* parent = nullptr);
    ~TServerSocket() override;

    int Port = 5000;
    // Empty: every local IPv4 address. "::": every IPv6 and IPv4 address. Otherwise that one address.
    QString ListenAddress;

    // true: listen on Port (throws ESocketError when that fails; stays inactive).
    // false: stop listening and close every client without OnClientDisconnect; what each client has sent up to
    // now goes to OnClientRead first, and a pending name lookup of a client ends with an empty name.
    // Accepting pauses while the process is short of descriptors: OnClientError reports it once (eeAccept, no
    // connection) and accepting goes on when a client leaves, or a second later.
    void SetActive(bool active);
    bool Active() const;
    int ActiveConnections() const;

    TSocketNotifyEvent OnClientConnect;
    TSocketNotifyEvent OnClientDisconnect;
    TSocketNotifyEvent OnClientRead;
    TSocketErrorEvent OnClientError;

    // Where ListenAddress makes the server listen; null when the text is no address.
    static QHostAddress ListenOn(const QString& text);

private:
    class TImpl;
    TImpl* FImpl;
};
