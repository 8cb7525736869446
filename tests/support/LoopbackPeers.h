#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/Pattern.h"

// The server components cannot tell which port they got for 0, so they are given one that was free a moment ago.
inline quint16 FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

// Sends the bytes straight through the descriptor and waits until the receiving kernel has acknowledged every one
// of them, without running the event loop: afterwards they sit in the receiver's kernel buffer alone.
inline bool SendAndAwaitAck(qintptr descriptor, const QByteArray& bytes) {
    const int fd = static_cast<int>(descriptor);
    qsizetype sent = 0;
    for (int i = 0; i < 10000 && sent < bytes.size(); ++i) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            ::usleep(1000);
    }
    for (int i = 0; i < 10000 && sent == bytes.size(); ++i) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        ::usleep(1000);
    }
    return false;
}

// A source that serves one client, as many receivers do on a port: it takes the first connection, sends to it at
// once, and stops listening, so every later connection is refused.
struct OneClientSource {
    explicit OneClientSource(const QByteArray& data) : Data(data) {
        QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this] {
            while (Server.hasPendingConnections()) {
                QTcpSocket* socket = Server.nextPendingConnection();
                ++Connections;
                if (!Served) {
                    Served = socket;
                    socket->write(Data);
                }
            }
            Server.close();
        });
        if (Server.listen(QHostAddress::LocalHost, 0))
            Port = Server.serverPort();
    }
    QByteArray Data;
    QTcpServer Server;
    QTcpSocket* Served = nullptr;
    int Connections = 0;
    quint16 Port = 0;
};
