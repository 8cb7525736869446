#include "TBoundedTcpServer.h"

#include <QTcpSocket>

#include "Socket.h"

namespace {
double MsSince(TTick tick, TTick now) {
    return SecondsBetween(tick, now) * 1000;
}

// Requests received ahead of the answers, at most; the rest waits in the kernel, held back by TCP flow control.
constexpr qint64 HeldRequests = 4;

// Just past the blank line that ends the line and headers; -1 while it has not come. Bare line feeds count as
// line ends, as Qt's parser takes them.
qsizetype HeadEnd(const QByteArray& text) {
    for (qsizetype at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n')
            return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n')
            return at + 3;
    }
    return -1;
}

struct THead {
    bool http10 = false;
    bool close = false;
    bool body = false;
};

THead ReadHead(const QByteArray& head) {
    THead read;
    const QList<QByteArray> lines = head.split('\n');
    read.http10 = lines.constFirst().trimmed().endsWith(" HTTP/1.0");
    bool keepAlive = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed().toLower();
        if (name == "connection") {
            for (const QByteArray& token : value.split(',')) {
                read.close = read.close || token.trimmed() == "close";
                keepAlive = keepAlive || token.trimmed() == "keep-alive";
            }
        } else if ((name == "content-length" && value != "0") || name == "transfer-encoding") {
            read.body = true;
        }
    }
    read.close = read.close || (read.http10 && !keepAlive);
    return read;
}
} // namespace

TBoundedTcpServer::TBoundedTcpServer(TLimits limits, QObject* parent) : QTcpServer(parent), FLimits(limits) {
    FSweep.setInterval(FLimits.sweepMs);
    connect(&FSweep, &QTimer::timeout, this, [this] { Sweep(); });
}

void TBoundedTcpServer::incomingConnection(qintptr descriptor) {
    if (Connections() >= FLimits.maxConnections) {
        CloseSocket(descriptor);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        CloseSocket(descriptor);
        delete socket;
        return;
    }
    // Qt takes no more from the kernel than this, so one read cannot bring in megabytes.
    socket->setReadBufferSize(2 * FLimits.maxRequestBytes);
    TConnection fresh;
    fresh.lastActivity = TickNow();
    FConnections.insert(socket, fresh);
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

TBoundedTcpServer::TAnswer TBoundedTcpServer::Answered(QTcpSocket* socket) {
    const auto found = FConnections.find(socket);
    // Nothing complete was handed on: the read that ran the handler brought no new request.
    if (found == FConnections.end() || !found->complete)
        return {};
    TConnection& c = *found;
    const TAnswer answer = c.answer;
    c.requestBytes = 0;
    c.requestStart = 0;
    c.head.clear();
    c.body = false;
    c.complete = false;
    c.answer = {};
    c.lastActivity = TickNow();
    // The next request goes on from the event loop, once this answer is written.
    if (!c.held.isEmpty() && !answer.close)
        QMetaObject::invokeMethod(
            socket,
            [this, socket] {
                if (FConnections.contains(socket))
                    Q_EMIT socket->readyRead();
            },
            Qt::QueuedConnection);
    return answer;
}

void TBoundedTcpServer::Received(QTcpSocket* socket) {
    const auto found = FConnections.find(socket);
    if (found == FConnections.end())
        return;
    TConnection& c = *found;
    // Qt's parser keeps what it read of a request in progress; with its read transaction ended, what is handed on
    // next can be put back in front of the socket's buffer for it.
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    const qint64 room = HeldRequests * FLimits.maxRequestBytes - c.held.size();
    if (room > 0) {
        const QByteArray fresh = socket->read(room);
        if (!fresh.isEmpty()) {
            c.held += fresh;
            c.lastActivity = TickNow();
        }
    }
    HandOn(socket, c);
}

// Runs before the HTTP server's own handler reads the socket, so it reads what is put back here and nothing else.
void TBoundedTcpServer::HandOn(QTcpSocket* socket, TConnection& c) {
    if (c.complete && !c.body)
        return; // the next request waits for the answer to this one
    if (c.requestBytes == 0) {
        // Qt's parser skips them as well; handed on alone, they would make it answer the request before once more.
        qsizetype blank = 0;
        while (blank < c.held.size() && (c.held[blank] == '\r' || c.held[blank] == '\n'))
            ++blank;
        c.held.remove(0, blank);
    }
    if (c.held.isEmpty())
        return;
    if (c.requestStart == 0)
        c.requestStart = TickNow();
    qsizetype take = c.held.size();
    if (!c.complete) {
        const qsizetype window = qMax<qsizetype>(0, FLimits.maxRequestBytes + 3 - c.head.size());
        const qsizetype end = HeadEnd(c.head + c.held.left(window));
        if (end >= 0)
            take = end - c.head.size();
        if (c.requestBytes + take > FLimits.maxRequestBytes) {
            Refuse(socket);
            return;
        }
        c.head += c.held.left(take);
        if (end >= 0) {
            const THead head = ReadHead(c.head);
            c.complete = true;
            c.answer = {true, head.close, head.http10};
            // The body goes on with its head: the HTTP server refuses the request whole.
            if (head.body) {
                c.body = true;
                take = c.held.size();
            }
        }
    }
    if (c.requestBytes + take > FLimits.maxRequestBytes) {
        Refuse(socket);
        return;
    }
    c.requestBytes += take;
    for (qsizetype i = take; i-- > 0;)
        socket->ungetChar(c.held[i]);
    c.held.remove(0, take);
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
