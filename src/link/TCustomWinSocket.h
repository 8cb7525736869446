#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include <QTcpSocket>

// Kinds of socket failure passed to the error events; the handlers do not use them.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// One connection of a client or server socket, as the event handlers see it.
class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    explicit TCustomWinSocket(QTcpSocket* socket, QObject* parent = nullptr);
    ~TCustomWinSocket() override;

    QString LocalHost() const;    // this machine's name
    QString LocalAddress() const; // dotted
    int LocalPort() const;
    // The name LookupRemoteHost found; empty before it is known and when the lookup found nothing.
    QString RemoteHost() const;
    QString RemoteAddress() const; // dotted
    int RemotePort() const;
    // All bytes available at this moment, unconverted; may be empty.
    QByteArray ReceiveText();

    // Starts the reverse lookup of the remote address without waiting for it. done runs once, from the event loop,
    // when the name is known: found, not found, or not answered within timeoutMs (both empty). Only the first call
    // starts a lookup. A connection released first never runs done.
    void LookupRemoteHost(int timeoutMs, std::function<void()> done);
    bool RemoteHostPending() const { return FLookup == TLookup::Pending; }
    // Ends a pending lookup at once with an empty name; its done runs before this returns.
    void EndRemoteHostLookup();

    QTcpSocket* Socket() const { return FSocket; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TClientSocket;
    friend class TServerSocket;

    enum class TLookup { None, Pending, Done };

    // Kept so the handlers can still read them once Qt has forgotten them at the close.
    void TakeSnapshot() const;
    void FinishLookup(const QString& name);
    // Qt closes its descriptor before it reports that the peer closed, so the connection's state is sampled at
    // each read notification, before Qt reads: after a reset it is already CLOSED, after a FIN in CLOSE_WAIT.
    void WatchForReset();
    bool PeerReset() const { return FPeerReset; }
    // Moves what the kernel holds for this connection now, without waiting for more, to the next ReceiveText.
    void TakeHeldBytes();
    qint64 Unread() const;
    // Stops every event, closes the connection at once and releases the socket and this object later.
    void Release();
    // A peer that vanished (power loss, a cut cable) is noticed within minutes rather than never.
    static void KeepAlive(int descriptor);
    // A connected descriptor as a Qt socket with a bounded read buffer (a fast sender is held back by TCP flow
    // control instead of growing this process); with tls a QSslSocket, not yet encrypting. On failure the
    // descriptor is closed, null is returned and errorCode holds the errno.
    static QTcpSocket* WrapConnected(int descriptor, QObject* parent, int& errorCode, bool tls = false);
    static int ErrnoFor(QAbstractSocket::SocketError error, const QString& errorText);
    static void FireError(const std::function<void(QObject*, TCustomWinSocket*, TErrorEvent, int&)>& handler,
                          QObject* sender, TCustomWinSocket* socket, TErrorEvent errorEvent, int errorCode);

    QPointer<QTcpSocket> FSocket;
    mutable QString FLocalAddress;
    mutable QString FRemoteAddress;
    mutable int FLocalPort = 0;
    mutable int FRemotePort = 0;
    QString FRemoteHost;
    TLookup FLookup = TLookup::None;
    std::function<void()> FLookupDone;
    QByteArray FHeld;
    bool FPeerReset = false;
    bool FErrorReported = false;
};
