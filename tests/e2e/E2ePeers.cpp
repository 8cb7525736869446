#include "E2ePeers.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "VantrelProcess.h"
#include "support/LoopbackPeers.h"

namespace {
// The receive queue of the socket whose local port is `localPort` and remote port `remotePort`, from
// the kernel's table; -1 when there is no such socket.
qint64 ReceiveQueue(quint16 localPort, quint16 remotePort) {
    // An IPv6 socket is listed in the second table even when it carries an IPv4 connection, so
    // both are searched.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // column names
        while (!file.atEnd()) {
            // The columns are padded, so simplified() is needed before field numbers mean
            // anything: 1 is the local address, 2 the remote, 4 the queues.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 5)
                continue;
            // Ports are hexadecimal after the last colon: "0100007F:1F90" gives 8080.
            const auto portOf = [](const QByteArray& address) {
                return address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16);
            };
            if (portOf(fields[1]) != localPort || portOf(fields[2]) != remotePort)
                continue;
            const QByteArray& queues = fields[4]; // tx_queue:rx_queue
            return queues.mid(queues.indexOf(':') + 1).toLongLong(nullptr, 16);
        }
    }
    return -1;
}
} // namespace

// Below the range the kernel hands out (32768 on): a port taken from there for a listener on port 0 or an
// outgoing connection of another test could be taken again between this probe and the program's bind.
quint16 FreeLoopbackPort() {
    constexpr quint16 first = 20000;
    constexpr quint16 count = 12000;
    static quint32 next = QRandomGenerator::global()->bounded(quint32(count));
    for (quint32 tries = 0; tries < count; ++tries) {
        const quint16 port = quint16(first + next++ % count);
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    return 0;
}

bool WriteTestFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray SeededBytes(qsizetype size, quint32 seed) {
    return Pattern(size, seed == 0 ? 1 : seed);
}

qint64 PeerReceiveQueue(const QTcpSocket& socket) {
    // The ports are swapped because the peer's local port is this socket's remote one.
    return ReceiveQueue(socket.peerPort(), socket.localPort());
}

bool PeerHasReadAll(QTcpSocket& socket) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    // The three checks follow the direction the bytes travel, so none can slip past a check
    // already made.
    if (socket.bytesToWrite() > 0) {
        socket.flush();
        return false;
    }
    int unacknowledged = 0;
    if (::ioctl(static_cast<int>(socket.socketDescriptor()), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged != 0)
        return false;
    // A missing table entry gives -1 and so counts as not read.
    return PeerReceiveQueue(socket) == 0;
}

bool SendAndWaitUntilRead(QTcpSocket& socket, const QByteArray& bytes) {
    if (socket.write(bytes) != bytes.size())
        return false;
    return WaitUntil([&] { return PeerHasReadAll(socket); }, EventWaitMs);
}

LoopbackSource::LoopbackSource() {
    if (FServer.listen(QHostAddress::LocalHost, 0))
        FPort = FServer.serverPort();
}

LoopbackSource::~LoopbackSource() {
    CloseAll();
}

bool LoopbackSource::Listening() const {
    return FServer.isListening();
}

quint16 LoopbackSource::Port() const {
    return FPort;
}

void LoopbackSource::AcceptPending() {
    // Taken here rather than on the server's signal, so a check sees every connection the kernel holds.
    if (FServer.isListening())
        FServer.waitForNewConnection(0);
    while (QTcpSocket* socket = FServer.nextPendingConnection())
        FConnections << socket;
}

int LoopbackSource::Accepted() {
    AcceptPending();
    return static_cast<int>(FConnections.size());
}

QTcpSocket* LoopbackSource::LiveConnection(int from) {
    AcceptPending();
    // A `from` at or past the end of the list gives nullptr.
    for (qsizetype i = FConnections.size() - 1; i >= from; --i) {
        QTcpSocket* socket = FConnections[i];
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // The program never sends: a readable end of stream is the only thing a peek can find.
        char byte = 0;
        const ssize_t got = ::recv(static_cast<int>(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // Zero means end of stream; EAGAIN means open but idle, which is the live case.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            continue;
        return socket;
    }
    return nullptr;
}

QTcpSocket* LoopbackSource::WaitForNewLiveConnection(int acceptedBefore) {
    QTcpSocket* live = nullptr;
    WaitUntil([&] {
        live = LiveConnection(acceptedBefore);
        return live != nullptr;
    });
    return live;
}

void LoopbackSource::CloseAll() {
    FServer.close();
    for (const QPointer<QTcpSocket>& socket : FConnections)
        if (socket)
            socket->close();
}

bool LoopbackSource::Reopen() {
    return FServer.isListening() || FServer.listen(QHostAddress::LocalHost, FPort);
}

bool ConnectToProgram(QTcpSocket& socket, quint16 port) {
    // A refused attempt is tried again: the program may not listen yet.
    return WaitUntil(
        [&] {
            // Starting only from the unconnected state keeps a poll from disturbing an attempt in
            // progress.
            if (socket.state() == QAbstractSocket::UnconnectedState)
                socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.state() == QAbstractSocket::ConnectedState;
        },
        EventWaitMs);
}
