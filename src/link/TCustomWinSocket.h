#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QTcpSocket>

// Kinds of socket failure passed to the error events; the handlers do not use them.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// One connection of a client or server socket, as the event handlers see it.
class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    explicit TCustomWinSocket(QTcpSocket* socket, QObject* parent = nullptr);
    ~TCustomWinSocket() override;

    QString LocalHost() const;     // this machine's name
    QString LocalAddress() const;  // dotted
    int LocalPort() const;
    QString RemoteHost() const;    // reverse lookup of the remote address; empty when it finds nothing
    QString RemoteAddress() const; // dotted
    int RemotePort() const;
    // All bytes available at this moment, unconverted; may be empty.
    QByteArray ReceiveText();

    QTcpSocket* Socket() const { return FSocket; }

private:
    QPointer<QTcpSocket> FSocket;
};
