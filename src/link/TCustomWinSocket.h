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
    QString RemoteHost() const;    // reverse lookup of the remote address; empty when it finds nothing
    QString RemoteAddress() const; // dotted
    int RemotePort() const;
    // All bytes available at this moment, unconverted; may be empty.
    QByteArray ReceiveText();

    QTcpSocket* Socket() const { return FSocket; }

private:
    friend class TClientSocket;
    friend class TServerSocket;

    // Kept so the handlers can still read them once Qt has forgotten them at the close.
    void TakeSnapshot() const;
    // A second descriptor of the connection outlives Qt's own, so a reset can still be told apart from a
    // normal close after Qt has closed its descriptor; while it is open the connection is not fully closed.
    void KeepProbe();
    bool PeerReset() const;
    void CloseProbe();
    // Stops every event, closes the connection at once and releases the socket and this object later.
    void Release();
    static int ErrnoFor(QAbstractSocket::SocketError error, const QString& errorText);
    static void FireError(const std::function<void(QObject*, TCustomWinSocket*, TErrorEvent, int&)>& handler,
                          QObject* sender, TCustomWinSocket* socket, TErrorEvent errorEvent, int errorCode);

    QPointer<QTcpSocket> FSocket;
    mutable QString FLocalAddress;
    mutable QString FRemoteAddress;
    mutable int FLocalPort = 0;
    mutable int FRemotePort = 0;
    mutable bool FRemoteHostKnown = false;
    mutable QString FRemoteHost;
    int FProbeFd = -1;
    bool FErrorReported = false;
};
