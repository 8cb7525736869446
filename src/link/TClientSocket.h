#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "TCustomWinSocket.h"

class TClientSocket;
using TSocketNotifyEvent = std::function<void(QObject* sender, TCustomWinSocket* socket)>;
using TSocketErrorEvent =
    std::function<void(QObject* sender, TCustomWinSocket* socket, TErrorEvent errorEvent, int& errorCode)>;

// Non-blocking TCP client that only receives. Events arrive through the event loop.
class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    QString Address; // dotted IPv4 or IPv6 literal, set before Open
    int Port = 8002;
    // With Tls, Open runs a TLS client handshake after the connect, and OnConnect waits for it. The server's
    // certificate must chain to a system CA or to a PEM certificate in TlsCaFile, and name TlsPeerName (Address
    // when empty). A failed handshake or an unreadable TlsCaFile reaches OnError; there is no way around the check.
    bool Tls = false;
    QString TlsPeerName;
    QString TlsCaFile;

    // Starts a connection attempt and returns at once; an earlier attempt or connection is dropped
    // silently, except an attempt to the same address and port still on its way, which is kept as the newest.
    // Throws ESocketError when the attempt cannot even start.
    void Open();
    // Closes the connection at once. What the connection has received up to now, in Qt's buffer and in the
    // kernel, goes to OnRead first; OnDisconnect runs before Close returns when it was connected.
    void Close();
    // True from just before OnConnect until just before OnDisconnect.
    bool Active() const;
    TCustomWinSocket* Socket() const;
    // Why the newest attempt or connection failed, in words (a refused certificate names what was wrong);
    // empty before any failure.
    QString LastErrorText() const;

    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnRead;
    // errorCode is the errno value (111 for a refused connection); the handler may set it to 0.
    TSocketErrorEvent OnError;

private:
    class TImpl;
    TImpl* FImpl;
};
