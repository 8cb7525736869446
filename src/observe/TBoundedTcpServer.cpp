#include "TBoundedTcpServer.h"

#include <QTcpSocket>
#include <unistd.h>

namespace {
double MsSince(TTick tick, TTick now) {
    return SecondsBetween(tick, now) * 1000;
}
} // namespace

TBoundedTcpServer::TBoundedTcpServer(TLimits limits, QObject* parent) : QTcpServer(parent), FLimits(limits) {
    FSweep.setInterval(FLimits.sweepMs);
    connect(&FSweep, &QTimer::timeout, this, [this] { Sweep(); });
}

void TBoundedTcpServer::incomingConnection(qintptr descriptor) {
    if (Connections() >= FLimits.maxConnections) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return;
    }
    // Qt takes no more from the kernel than this, so one read cannot bring in megabytes.
    socket->setReadBufferSize(2 * FLimits.maxRequestBytes);
    FConnections.insert(socket, TConnection{0, 0, TickNow()});
    // Connected before the HTTP server's own handler, so an oversized request is refused before it parses it.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Received(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        FConnections.remove(socket);
        if (FConnections.isEmpty())
            FSweep.stop();
    });
    if (!FSweep.isActive())
        FSweep.start();
    addPendingConnection(socket);
}

void TBoundedTcpServer::Answered(QTcpSocket* socket) {
    const auto found = FConnections.find(socket);
    if (found == FConnections.end())
        return;
    found->requestBytes = 0;
    found->requestStart = 0;
    found->lastActivity = TickNow();
}

void TBoundedTcpServer::Received(QTcpSocket* socket) {
    const auto found = FConnections.find(socket);
    if (found == FConnections.end())
        return;
    // The HTTP server reads all there is at each signal: what is available now is new.
    const qint64 fresh = socket->bytesAvailable();
    const TTick now = TickNow();
    if (found->requestBytes == 0 && fresh > 0)
        found->requestStart = now;
    found->requestBytes += fresh;
    found->lastActivity = now;
    if (found->requestBytes > FLimits.maxRequestBytes)
        Refuse(socket);
}

void TBoundedTcpServer::Refuse(QTcpSocket* socket) {
    // The HTTP server's parser must not see the rest; its clean-up on disconnection stays connected.
    QObject::disconnect(socket, &QTcpSocket::readyRead, parent(), nullptr);
    socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
                  "Content-Length: 18\r\nConnection: close\r\n\r\nrequest too large\n");
    socket->disconnectFromHost();
    FConnections.remove(socket);
    if (FConnections.isEmpty())
        FSweep.stop();
}

void TBoundedTcpServer::Sweep() {
    const TTick now = TickNow();
    QList<QTcpSocket*> overdue;
    for (auto it = FConnections.cbegin(); it != FConnections.cend(); ++it) {
        const TConnection& c = it.value();
        if ((c.requestStart != 0 && MsSince(c.requestStart, now) > FLimits.requestDeadlineMs) ||
            MsSince(c.lastActivity, now) > FLimits.idleLimitMs)
            overdue << it.key();
    }
    // Aborting runs the HTTP server's clean-up, which deletes the socket later.
    for (QTcpSocket* socket : overdue) {
        FConnections.remove(socket);
        socket->abort();
    }
    if (FConnections.isEmpty())
        FSweep.stop();
}
