#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include <QTcpSocket>

class QSocketNotifier;
struct sockaddr;

// Kinds of socket failure passed to the error events; the handlers do not use them.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// One connection of a client or server socket, as the event handlers see it.
class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    // A TLS connection, read through Qt's socket.
    explicit TCustomWinSocket(QTcpSocket* socket, QObject* parent = nullptr);
    // A plain TCP connection on a connected descriptor, which it owns from here on: read with the system's calls,
    // without Qt's buffer, since every byte of a fast stream passes here. peer: the address accept gave, kept for a
    // connection reset before it was accepted, which the system no longer names.
    TCustomWinSocket(int descriptor, QObject* parent, const sockaddr* peer = nullptr);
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
    // Bytes received and not yet taken by ReceiveText.
    qint64 Unread() const;
    // False once the peer closed, failed or the connection was released; what is unread can still be taken.
    bool Connected() const;
    // Sends the bytes in order; what the system does not take at once goes out as it makes room.
    void SendText(const QByteArray& bytes);
    // The connection's descriptor; -1 once released.
    int Descriptor() const;

    // Starts the reverse lookup of the remote address without waiting for it. done runs once, from the event loop,
    // when the name is known: found, not found, or not answered within timeoutMs (both empty). Only the first call
    // starts a lookup. A connection released first never runs done.
    void LookupRemoteHost(int timeoutMs, std::function<void()> done);
    bool RemoteHostPending() const { return FLookup == TLookup::Pending; }
    // Ends a pending lookup at once with an empty name; its done runs before this returns.
    void EndRemoteHostLookup();

    // Qt's socket of a TLS connection; null for plain TCP.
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
    // Qt closes its descriptor before it reports that the peer closed, so the state of a TLS connection is
    // sampled at each read notification, before Qt reads: after a reset it is already CLOSED, after a FIN in
    // CLOSE_WAIT.
    void WatchForReset();
    // Why the peer ended the connection: 0 for an orderly close, else the errno (ECONNRESET for a reset).
    int PeerError() const;
    // Plain TCP: reads as the descriptor becomes readable. readable runs after bytes arrived, ended once when the
    // peer closed (0) or the connection failed (the errno), after the last bytes were read.
    void StartReading(std::function<void()> readable, std::function<void(int code)> ended);
    // Moves what the kernel holds for this connection now, without waiting for more, to the next ReceiveText.
    void TakeHeldBytes();
    // Runs read while bytes are unread and it takes some, as long as current() says this connection is still the
    // one being read (a handler may close it); with takeHeld, what the kernel holds is taken first. Gives current().
    bool DeliverUnread(const std::function<void()>& read, const std::function<bool()>& current, bool takeHeld);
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

    void ReadReady();
    void SendPending();

    QPointer<QTcpSocket> FSocket;
    int FDescriptor = -1; // plain TCP only
    QSocketNotifier* FReadNotifier = nullptr;
    QSocketNotifier* FWriteNotifier = nullptr;
    std::function<void()> FReadable;
    std::function<void(int)> FEnded;
    bool FPeerEnded = false;
    int FPeerError = 0;
    QByteArray FReadBuffer;
    QByteArray FOutgoing;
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
