#include "TServerSocket.h"

#include <QHostAddress>
#include <QList>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <utility>

#include "Socket.h"
#include "uErrors.h"

namespace {

// Room for a burst of clients connecting at once; Qt's default is 50.
constexpr int ListenBacklog = 1024;
// While accepting is paused, look again after this pause even when no client leaves.
constexpr int AcceptRetryMs = 1000;
// Descriptors never taken by clients, so the capture file, the log file and the settings file can still be
// opened while clients fill the rest of the table.
constexpr int ReserveDescriptors = 8;
// Connections taken at one wake-up, so a flood of connects cannot hold the event loop; the notifier fires again.
constexpr int AcceptBurst = 64;

} // namespace

QHostAddress TServerSocket::ListenOn(const QString& text) {
    const QString address = text.trimmed();
    if (address.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    // Qt binds "::" to IPv6 alone; its Any takes IPv4 as well on the same socket.
    if (QHostAddress(address) == QHostAddress(QHostAddress::AnyIPv6))
        return QHostAddress(QHostAddress::Any);
    // Only the plain forms: QHostAddress would also take "1" or "127.1" for an IPv4 address.
    const QHostAddress parsed(address);
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol && address.split(u'.').size() != 4)
        return QHostAddress();
    return parsed;
}

class TServerSocket::TImpl {
public:
    explicit TImpl(TServerSocket* owner) : Q(owner), RetryTimer(new QTimer(owner)) {
        RetryTimer->setSingleShot(true);
        RetryTimer->setInterval(AcceptRetryMs);
        QObject::connect(RetryTimer, &QTimer::timeout, Q, [this] { Resume(); });
    }

    void Start();
    // With deliver, every client's unread bytes go to OnClientRead and its pending name lookup ends first.
    void Stop(bool deliver);

    TServerSocket* const Q;
    QTcpServer* Server = nullptr;
    // Bumped by Stop, so work begun before it ends quietly.
    quint64 Session = 0;
    QList<TCustomWinSocket*> Clients;

private:
    void AcceptReady();
    void Adopt(int fd, const sockaddr* peer);
    void Pause(int code);
    void Resume();
    void ClientGone(TCustomWinSocket* conn);
    bool Current(TCustomWinSocket* conn, quint64 session) const { return session == Session && Clients.contains(conn); }
    bool DeliverUnread(TCustomWinSocket* conn, quint64 session, bool takeHeld = false);
    void Fail(TCustomWinSocket* conn, TErrorEvent kind, int code) {
        TCustomWinSocket::FireError(Q->OnClientError, Q, conn, kind, code);
    }

    QSocketNotifier* AcceptNotifier = nullptr;
    QTimer* const RetryTimer;
    bool Paused = false;
    // One report per stretch of failing accepts: it ends once every waiting client has been taken.
    bool TroubleReported = false;
};

void TServerSocket::TImpl::Start() {
    if (Server) {
        // Still listening on the old port: an operator who changed the port must hear that it did not take.
        if (Q->Port != 0 && Q->Port != Server->serverPort())
            throw ESocketError(
                QStringLiteral("Cannot change the port while listening on port %1").arg(Server->serverPort()));
        return;
    }
    if (Q->Port < 0 || Q->Port > 65535)
        throw ESocketError(QStringLiteral("Port %1 is out of range").arg(Q->Port));
    const QHostAddress address = ListenOn(Q->ListenAddress);
    if (address.isNull())
        throw ESocketError(QStringLiteral("'%1' is not an IPv4 or IPv6 address to listen on").arg(Q->ListenAddress));
    auto* server = new QTcpServer(Q);
    server->setListenBacklogSize(ListenBacklog);
    if (!server->listen(address, static_cast<quint16>(Q->Port))) {
        const QString why = server->errorString();
        delete server;
        if (Q->ListenAddress.isEmpty())
            throw ESocketError(QStringLiteral("Cannot listen on port %1: %2").arg(Q->Port).arg(why));
        throw ESocketError(
            QStringLiteral("Cannot listen on %1 port %2: %3").arg(Q->ListenAddress).arg(Q->Port).arg(why));
    }
    // Qt would accept until the last descriptor is gone; this server accepts itself and keeps a reserve.
    server->pauseAccepting();
    Server = server;
    Paused = false;
    TroubleReported = false;
    AcceptNotifier = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, Q);
    QObject::connect(AcceptNotifier, &QSocketNotifier::activated, Q, [this] { AcceptReady(); });
}

void TServerSocket::TImpl::AcceptReady() {
    const quint64 session = Session;
    for (int i = 0; i < AcceptBurst && session == Session && Server && !Paused; ++i) {
        const int listening = static_cast<int>(Server->socketDescriptor());
        // One descriptor for the client, and the reserve beside it.
        if (const int why = DescriptorsShort(listening, ReserveDescriptors + 1)) {
            Pause(why);
            return;
        }
        // The peer as accept gives it: a connection reset while it waited is no longer named by the system.
        TSocketAddress peer;
        const int fd = AcceptConnection(listening, peer);
        if (fd < 0) {
            const int code = errno;
            if (WouldBlock(code)) {
                TroubleReported = false;
                return;
            }
            if (IsErrorOfThatConnection(code))
                continue;
            Pause(code);
            return;
        }
        Adopt(fd, peer.length > 0 ? peer.Get() : nullptr);
    }
}

void TServerSocket::TImpl::Adopt(int fd, const sockaddr* peer) {
    TCustomWinSocket::KeepAlive(fd);
    auto* conn = new TCustomWinSocket(fd, Q, peer);
    Clients.append(conn);
    conn->StartReading(
        [this, conn] {
            if (Clients.contains(conn) && Q->OnClientRead)
                Q->OnClientRead(Q, conn);
        },
        [this, conn](int) { ClientGone(conn); });
    if (Q->OnClientConnect)
        Q->OnClientConnect(Q, conn);
}

void TServerSocket::TImpl::Pause(int code) {
    // The waiting clients stay in the kernel's queue; the notifier would otherwise fire again at once, for ever.
    Paused = true;
    AcceptNotifier->setEnabled(false);
    RetryTimer->start();
    if (!std::exchange(TroubleReported, true))
        Fail(nullptr, TErrorEvent::eeAccept, code);
}

void TServerSocket::TImpl::Resume() {
    if (!Paused || !AcceptNotifier)
        return;
    Paused = false;
    RetryTimer->stop();
    AcceptNotifier->setEnabled(true);
}

// Every connection ends here, a failed one too (after OnClientError): a handler releases what it keeps
// per client in OnClientDisconnect alone.
void TServerSocket::TImpl::ClientGone(TCustomWinSocket* conn) {
    if (!Clients.contains(conn))
        return;
    const quint64 session = Session;
    const int error = conn->PeerError();
    if (!DeliverUnread(conn, session))
        return;
    if (error != 0) {
        Fail(conn, TErrorEvent::eeReceive, error);
        if (!Current(conn, session))
            return;
    }
    if (Q->OnClientDisconnect) {
        Q->OnClientDisconnect(Q, conn);
        if (!Current(conn, session))
            return;
    }
    Clients.removeOne(conn);
    conn->Release();
    // Its descriptor is free now: a client waiting for one may have it.
    Resume();
}

bool TServerSocket::TImpl::DeliverUnread(TCustomWinSocket* conn, quint64 session, bool takeHeld) {
    return conn->DeliverUnread(
        Q->OnClientRead ? std::function<void()>([this, conn] { Q->OnClientRead(Q, conn); }) : nullptr,
        [this, conn, session] { return Current(conn, session); }, takeHeld);
}

void TServerSocket::TImpl::Stop(bool deliver) {
    // A client's connect message that cannot be logged must not keep the server running.
    TDeferredError deferred;
    if (deliver) {
        // Bytes the kernel has received and acknowledged are the sender's loss once aborted: they are read first.
        const quint64 session = Session;
        for (TCustomWinSocket* conn : QList<TCustomWinSocket*>(Clients))
            if (Current(conn, session) && DeliverUnread(conn, session, true))
                deferred.Run([conn] { conn->EndRemoteHostLookup(); });
    }
    ++Session;
    RetryTimer->stop();
    Paused = false;
    if (AcceptNotifier) {
        AcceptNotifier->setEnabled(false);
        AcceptNotifier->disconnect();
        // It may be the very notifier whose signal is running now.
        std::exchange(AcceptNotifier, nullptr)->deleteLater();
    }
    if (Server) {
        QTcpServer* server = std::exchange(Server, nullptr);
        server->disconnect();
        server->close();
        server->deleteLater();
    }
    for (TCustomWinSocket* conn : std::exchange(Clients, {}))
        conn->Release();
    deferred.Rethrow();
}

TServerSocket::TServerSocket(QObject* parent) : QObject(parent), FImpl(new TImpl(this)) {}

TServerSocket::~TServerSocket() {
    FImpl->Stop(false);
    delete FImpl;
}

void TServerSocket::SetActive(bool active) {
    if (active)
        FImpl->Start();
    else
        FImpl->Stop(true);
}

bool TServerSocket::Active() const {
    return FImpl->Server != nullptr;
}

int TServerSocket::ActiveConnections() const {
    return static_cast<int>(FImpl->Clients.size());
}
