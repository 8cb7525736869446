#include "TServerSocket.h"

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <utility>

#include "uErrors.h"

namespace {

// A fast sender is held back by TCP flow control instead of growing this process's memory.
constexpr qint64 ReadBufferSize = 256 * 1024;
// Room for a burst of clients connecting at once; Qt's default is 50.
constexpr int ListenBacklog = 1024;
// After a failed accept (out of descriptors) Qt stops accepting for good; try again after this pause.
constexpr int AcceptRetryMs = 1000;

} // namespace

class TServerSocket::TImpl {
public:
    explicit TImpl(TServerSocket* owner) : Q(owner) {}

    void Start();
    void Stop();

    TServerSocket* const Q;
    QTcpServer* Server = nullptr;
    // Bumped by Stop, so work begun before it ends quietly.
    quint64 Session = 0;
    QList<TCustomWinSocket*> Clients;

private:
    void Accept();
    void AcceptFailed(QAbstractSocket::SocketError error);
    void ClientError(TCustomWinSocket* conn, QAbstractSocket::SocketError error);
    void ClientGone(TCustomWinSocket* conn);
    bool Current(TCustomWinSocket* conn, quint64 session) const { return session == Session && Clients.contains(conn); }
    bool DeliverUnread(TCustomWinSocket* conn, quint64 session);
    void Fail(TCustomWinSocket* conn, TErrorEvent kind, int code) {
        TCustomWinSocket::FireError(Q->OnClientError, Q, conn, kind, code);
    }
};

void TServerSocket::TImpl::Start() {
    if (Server) {
        // Still listening on the old port: an operator who changed the port must hear that it did not take.
        if (Q->Port != 0 && Q->Port != Server->serverPort())
            throw ESocketError(QStringLiteral("Cannot change the port while listening on port %1")
                                   .arg(Server->serverPort()));
        return;
    }
    if (Q->Port < 0 || Q->Port > 65535)
        throw ESocketError(QStringLiteral("Port %1 is out of range").arg(Q->Port));
    auto* server = new QTcpServer(Q);
    server->setListenBacklogSize(ListenBacklog);
    if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(Q->Port))) {
        const QString why = server->errorString();
        delete server;
        throw ESocketError(QStringLiteral("Cannot listen on port %1: %2").arg(Q->Port).arg(why));
    }
    QObject::connect(server, &QTcpServer::newConnection, Q, [this] { Accept(); });
    QObject::connect(server, &QTcpServer::acceptError, Q,
                     [this](QAbstractSocket::SocketError error) { AcceptFailed(error); });
    Server = server;
}

void TServerSocket::TImpl::Accept() {
    const quint64 session = Session;
    while (session == Session && Server && Server->hasPendingConnections()) {
        QTcpSocket* socket = Server->nextPendingConnection();
        socket->setParent(Q);
        socket->setReadBufferSize(ReadBufferSize);
        auto* conn = new TCustomWinSocket(socket, Q);
        conn->KeepProbe();
        Clients.append(conn);
        QObject::connect(socket, &QTcpSocket::readyRead, Q, [this, conn] {
            if (Clients.contains(conn) && Q->OnClientRead)
                Q->OnClientRead(Q, conn);
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, Q,
                         [this, conn](QAbstractSocket::SocketError error) { ClientError(conn, error); });
        QObject::connect(socket, &QTcpSocket::disconnected, Q, [this, conn] { ClientGone(conn); });
        if (Q->OnClientConnect)
            Q->OnClientConnect(Q, conn);
    }
}

void TServerSocket::TImpl::AcceptFailed(QAbstractSocket::SocketError error) {
    if (!Server)
        return;
    const quint64 session = Session;
    Fail(nullptr, TErrorEvent::eeAccept, TCustomWinSocket::ErrnoFor(error, Server->errorString()));
    if (session != Session || !Server)
        return;
    // A server left unattended for months must not stay deaf after descriptors ran out for a moment.
    QTimer::singleShot(AcceptRetryMs, Server, [this, session] {
        if (session == Session && Server)
            Server->resumeAccepting();
    });
}

void TServerSocket::TImpl::ClientError(TCustomWinSocket* conn, QAbstractSocket::SocketError error) {
    // Qt reports a normal close, and a reset as well, as this error; ClientGone tells the two apart.
    if (error == QAbstractSocket::RemoteHostClosedError || !Clients.contains(conn))
        return;
    const quint64 session = Session;
    const QString text = conn->Socket() ? conn->Socket()->errorString() : QString();
    if (!DeliverUnread(conn, session))
        return;
    conn->FErrorReported = true;
    Fail(conn, TErrorEvent::eeReceive, TCustomWinSocket::ErrnoFor(error, text));
}

// Every connection ends here, a failed one too (after OnClientError): a handler releases what it keeps
// per client in OnClientDisconnect alone.
void TServerSocket::TImpl::ClientGone(TCustomWinSocket* conn) {
    if (!Clients.contains(conn))
        return;
    const quint64 session = Session;
    const bool reset = !conn->FErrorReported && conn->PeerReset();
    conn->CloseProbe();
    if (!DeliverUnread(conn, session))
        return;
    if (reset) {
        Fail(conn, TErrorEvent::eeReceive, ECONNRESET);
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
}

bool TServerSocket::TImpl::DeliverUnread(TCustomWinSocket* conn, quint64 session) {
    QTcpSocket* socket = conn->Socket();
    while (socket && Q->OnClientRead && socket->bytesAvailable() > 0) {
        const qint64 before = socket->bytesAvailable();
        Q->OnClientRead(Q, conn);
        if (!Current(conn, session))
            return false;
        // A handler that takes nothing would keep this loop going for ever.
        if (socket->bytesAvailable() >= before)
            break;
    }
    return Current(conn, session);
}

void TServerSocket::TImpl::Stop() {
    ++Session;
    if (Server) {
        QTcpServer* server = std::exchange(Server, nullptr);
        server->disconnect();
        server->close();
        server->deleteLater();
    }
    for (TCustomWinSocket* conn : std::exchange(Clients, {}))
        conn->Release();
}

TServerSocket::TServerSocket(QObject* parent) : QObject(parent), FImpl(new TImpl(this)) {}

TServerSocket::~TServerSocket() {
    FImpl->Stop();
    delete FImpl;
}

void TServerSocket::SetActive(bool active) {
    if (active)
        FImpl->Start();
    else
        FImpl->Stop();
}

bool TServerSocket::Active() const {
    return FImpl->Server != nullptr;
}

int TServerSocket::ActiveConnections() const {
    return static_cast<int>(FImpl->Clients.size());
}
