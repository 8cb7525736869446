#include "TClientSocket.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "uErrors.h"

namespace {


// Exactly four decimal fields of 0..255; the shortened and octal forms of inet_aton are not addresses here.
bool ParseDottedIPv4(const QString& text, in_addr& address) {
    const QStringList fields = text.split(u'.');
    if (fields.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString& field : fields) {
        if (field.isEmpty() || field.size() > 3)
            return false;
        for (const QChar c : field)
            if (c < u'0' || c > u'9')
                return false;
        const uint number = field.toUInt();
        if (number > 255)
            return false;
        value = (value << 8) | number;
    }
    address.s_addr = htonl(value);
    return true;
}

} // namespace

class TClientSocket::TImpl {
public:
    explicit TImpl(TClientSocket* owner) : Q(owner) {}

    void Open();
    void Close();
    void Drop();

    TClientSocket* const Q;
    // Every event checks the attempt it belongs to, so nothing of a dropped attempt reaches the handlers.
    quint64 Attempt = 0;
    int PendingFd = -1;
    in_addr_t PendingAddress = 0; // network order
    int PendingPort = 0;
    QSocketNotifier* Notifier = nullptr;
    TCustomWinSocket* Conn = nullptr;
    bool Active = false;

private:
    void ReleaseNotifier();
    void ReportLater(int errorCode);
    void ConnectDone(quint64 attempt);
    void SocketError(quint64 attempt, QAbstractSocket::SocketError error);
    void Disconnected(quint64 attempt);
    // Hands what Qt has read, and with takeHeld what the kernel holds now, to OnRead; false when the attempt
    // ended meanwhile.
    bool DeliverUnread(quint64 attempt, bool takeHeld = false);
    void Finish();
    void Fail(TCustomWinSocket* conn, TErrorEvent kind, int code) {
        TCustomWinSocket::FireError(Q->OnError, Q, conn, kind, code);
    }
};

void TClientSocket::TImpl::Open() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const bool validAddress = ParseDottedIPv4(Q->Address, address.sin_addr);
    const bool validPort = Q->Port >= 0 && Q->Port <= 65535;
    // A second start toward the same place keeps the attempt on its way: a source that serves one client would
    // refuse a new attempt once it took the first, and the drop would close that one.
    if (validAddress && validPort && PendingFd >= 0 && address.sin_addr.s_addr == PendingAddress &&
        Q->Port == PendingPort)
        return;
    Drop();
    if (!validAddress)
        throw ESocketError(QStringLiteral("'%1' is not an IPv4 address").arg(Q->Address));
    if (!validPort)
        throw ESocketError(QStringLiteral("Port %1 is out of range").arg(Q->Port));
    address.sin_port = htons(static_cast<quint16>(Q->Port));

    // Linux would take 0.0.0.0 for this machine and capture whatever answers here; an address that failed to
    // resolve must fail to connect instead.
    if (address.sin_addr.s_addr == htonl(INADDR_ANY)) {
        ReportLater(EADDRNOTAVAIL);
        return;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(QStringLiteral("Cannot create a socket: %1").arg(qt_error_string(errno)));
    TCustomWinSocket::KeepAlive(fd);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    if (result != 0 && error != EINPROGRESS && error != EINTR) {
        ::close(fd);
        ReportLater(error);
        return;
    }
    PendingFd = fd;
    PendingAddress = address.sin_addr.s_addr;
    PendingPort = Q->Port;
    Notifier = new QSocketNotifier(fd, QSocketNotifier::Write, Q);
    const quint64 attempt = Attempt;
    QObject::connect(Notifier, &QSocketNotifier::activated, Q, [this, attempt] { ConnectDone(attempt); });
}

void TClientSocket::TImpl::ReportLater(int errorCode) {
    // Like every other outcome of an attempt, from the event loop: Open itself never runs a handler.
    const quint64 attempt = Attempt;
    QTimer::singleShot(0, Q, [this, attempt, errorCode] {
        if (attempt == Attempt)
            Fail(nullptr, TErrorEvent::eeConnect, errorCode);
    });
}

void TClientSocket::TImpl::ReleaseNotifier() {
    if (!Notifier)
        return;
    Notifier->setEnabled(false);
    Notifier->disconnect();
    // It may be the very notifier whose signal is running now.
    Notifier->deleteLater();
    Notifier = nullptr;
}

void TClientSocket::TImpl::ConnectDone(quint64 attempt) {
    if (attempt != Attempt || PendingFd < 0)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(PendingFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    const int fd = std::exchange(PendingFd, -1);
    ReleaseNotifier();
    if (error != 0) {
        ::close(fd);
        Fail(nullptr, TErrorEvent::eeConnect, error);
        return;
    }

    int code = 0;
    QTcpSocket* socket = TCustomWinSocket::WrapConnected(fd, Q, code);
    if (!socket) {
        Fail(nullptr, TErrorEvent::eeConnect, code);
        return;
    }
    Conn = new TCustomWinSocket(socket, Q);
    Conn->WatchForReset();
    QObject::connect(socket, &QTcpSocket::readyRead, Q, [this, attempt] {
        if (attempt == Attempt && Q->OnRead)
            Q->OnRead(Q, Conn);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, Q,
                     [this, attempt](QAbstractSocket::SocketError socketError) { SocketError(attempt, socketError); });
    QObject::connect(socket, &QTcpSocket::disconnected, Q, [this, attempt] { Disconnected(attempt); });
    Active = true;
    if (Q->OnConnect)
        Q->OnConnect(Q, Conn);
}

void TClientSocket::TImpl::SocketError(quint64 attempt, QAbstractSocket::SocketError error) {
    if (attempt != Attempt || !Conn)
        return;
    // Qt reports a normal close, and a reset as well, as this error; Disconnected tells the two apart.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    const QString text = Conn->Socket() ? Conn->Socket()->errorString() : QString();
    if (!DeliverUnread(attempt))
        return;
    // Active stays true here: the connection ends with the disconnect that Qt signals next.
    Conn->FErrorReported = true;
    Fail(Conn, TErrorEvent::eeReceive, TCustomWinSocket::ErrnoFor(error, text));
}

void TClientSocket::TImpl::Disconnected(quint64 attempt) {
    if (attempt != Attempt || !Conn)
        return;
    const bool reset = !Conn->FErrorReported && Conn->PeerReset();
    if (!DeliverUnread(attempt))
        return;
    if (reset) {
        Fail(Conn, TErrorEvent::eeReceive, ECONNRESET);
        if (attempt != Attempt)
            return;
    }
    Finish();
}

bool TClientSocket::TImpl::DeliverUnread(quint64 attempt, bool takeHeld) {
    if (takeHeld && Conn)
        Conn->TakeHeldBytes();
    while (Conn && Q->OnRead && Conn->Unread() > 0) {
        const qint64 before = Conn->Unread();
        Q->OnRead(Q, Conn);
        if (attempt != Attempt)
            return false;
        // A handler that takes nothing would keep this loop going for ever.
        if (Conn->Unread() >= before)
            break;
    }
    return attempt == Attempt;
}

void TClientSocket::TImpl::Finish() {
    TCustomWinSocket* conn = std::exchange(Conn, nullptr);
    ++Attempt;
    Active = false;
    conn->Release();
    // Released later, so still readable here; the handler may already Open again.
    if (Q->OnDisconnect)
        Q->OnDisconnect(Q, conn);
}

void TClientSocket::TImpl::Close() {
    if (!Conn) {
        Drop();
        return;
    }
    // Bytes the kernel has received and acknowledged are the sender's loss once aborted: they are read first.
    if (DeliverUnread(Attempt, true))
        Finish();
}

void TClientSocket::TImpl::Drop() {
    ++Attempt;
    ReleaseNotifier();
    if (PendingFd >= 0)
        ::close(std::exchange(PendingFd, -1));
    if (Conn)
        std::exchange(Conn, nullptr)->Release();
    Active = false;
}

TClientSocket::TClientSocket(QObject* parent) : QObject(parent), FImpl(new TImpl(this)) {}

TClientSocket::~TClientSocket() {
    FImpl->Drop();
    delete FImpl;
}

void TClientSocket::Open() {
    FImpl->Open();
}

void TClientSocket::Close() {
    FImpl->Close();
}

bool TClientSocket::Active() const {
    return FImpl->Active;
}

TCustomWinSocket* TClientSocket::Socket() const {
    return FImpl->Conn;
}
