#include "TClientSocket.h"

#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <utility>

#include "Socket.h"
#include "TlsTrust.h"
#include "uErrors.h"
#include "uUtility.h"

namespace {

// Exactly four decimal fields of 0..255; the shortened and octal forms of inet_aton are not addresses here.
bool ParseDottedIPv4(const QString& text, quint32& address) {
    const QStringList fields = text.split(u'.');
    if (fields.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString& field : fields) {
        // No blank inside the address, and no fourth digit of a leading zero.
        const std::optional<qint64> number = WholeNumberIn(field, 0, 255);
        if (!number || field.size() > 3 || field.trimmed() != field)
            return false;
        value = (value << 8) | quint32(*number);
    }
    address = value;
    return true;
}

// A dotted IPv4 address or an IPv6 literal (with a zone after "%" for a link-local one); never a lookup.
bool ParseAddress(const QString& text, TSocketAddress& address) {
    address = {};
    if (quint32 v4 = 0; ParseDottedIPv4(text, v4)) {
        address = IPv4SocketAddress(v4);
        return true;
    }
    return text.contains(u':') && ParseIPv6SocketAddress(text, address);
}

// Distinct from plain failures in OnError's code; LastErrorText says what went wrong.
constexpr int TlsFailure = EPROTO;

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
    QSocketNotifier* Notifier = nullptr;
    TCustomWinSocket* Conn = nullptr;
    bool Active = false;
    // Connected and encrypting: neither active nor pending.
    bool Handshaking = false;
    TSocketAddress Target;
    QSslConfiguration TlsConfiguration;
    QString LastError;

private:
    void ReleaseNotifier();
    void ReportLater(int errorCode, const QString& text = QString());
    // The system's CAs plus TlsCaFile's; false (with the failure reported later) when TlsCaFile cannot serve.
    bool LoadTrust();
    void ConnectDone(quint64 attempt);
    void StartTls(quint64 attempt);
    void TlsFailed(quint64 attempt, int code, const QString& text);
    void SocketError(quint64 attempt, QAbstractSocket::SocketError error);
    void Disconnected(quint64 attempt);
    // Hands what Qt has read, and with takeHeld what the kernel holds now, to OnRead; false when the attempt
    // ended meanwhile.
    bool DeliverUnread(quint64 attempt, bool takeHeld = false);
    void Finish();
    void Fail(TCustomWinSocket* conn, TErrorEvent kind, int code, const QString& text = QString()) {
        LastError = text.isEmpty() ? qt_error_string(code) : text;
        TCustomWinSocket::FireError(Q->OnError, Q, conn, kind, code);
    }
    QStringList TlsErrors;
};

void TClientSocket::TImpl::Open() {
    TSocketAddress address;
    const bool validAddress = ParseAddress(Q->Address, address);
    const bool validPort = Q->Port >= 0 && Q->Port <= 65535;
    if (validPort)
        SetSocketPort(address, static_cast<quint16>(Q->Port));
    // A second start toward the same place keeps the attempt on its way: a source that serves one client would
    // refuse a new attempt once it took the first, and the drop would close that one.
    if (validAddress && validPort && (PendingFd >= 0 || Handshaking) && SameSocketAddress(address, Target))
        return;
    Drop();
    LastError.clear();
    if (!validAddress)
        throw ESocketError(QStringLiteral("'%1' is not an IPv4 or IPv6 address").arg(Q->Address));
    if (!validPort)
        throw ESocketError(QStringLiteral("Port %1 is out of range").arg(Q->Port));
    if (Q->Tls && !LoadTrust())
        return;

    // Linux would take 0.0.0.0 for this machine and capture whatever answers here; an address that failed to
    // resolve must fail to connect instead.
    if (IsUnspecifiedAddress(address)) {
        ReportLater(EADDRNOTAVAIL);
        return;
    }

    const int fd = OpenStreamSocket(address);
    if (fd < 0)
        throw ESocketError(QStringLiteral("Cannot create a socket: %1").arg(qt_error_string(errno)));
    TCustomWinSocket::KeepAlive(fd);
    if (const int error = StartConnect(fd, address); error != 0) {
        CloseSocket(fd);
        ReportLater(error);
        return;
    }
    PendingFd = fd;
    Target = address;
    Notifier = new QSocketNotifier(fd, QSocketNotifier::Write, Q);
    const quint64 attempt = Attempt;
    QObject::connect(Notifier, &QSocketNotifier::activated, Q, [this, attempt] { ConnectDone(attempt); });
}

bool TClientSocket::TImpl::LoadTrust() {
    TTlsTrust trust = MakeTlsTrust(Q->TlsCaFile);
    if (!trust.Error.isEmpty()) {
        ReportLater(trust.ErrorCode, trust.Error);
        return false;
    }
    TlsConfiguration = std::move(trust.Configuration);
    return true;
}

void TClientSocket::TImpl::ReportLater(int errorCode, const QString& text) {
    // Like every other outcome of an attempt, from the event loop: Open itself never runs a handler.
    const quint64 attempt = Attempt;
    QTimer::singleShot(0, Q, [this, attempt, errorCode, text] {
        if (attempt == Attempt)
            Fail(nullptr, TErrorEvent::eeConnect, errorCode, text);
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
    const int error = ConnectOutcome(PendingFd);
    const int fd = std::exchange(PendingFd, -1);
    ReleaseNotifier();
    if (error != 0) {
        CloseSocket(fd);
        Fail(nullptr, TErrorEvent::eeConnect, error);
        return;
    }

    if (!Q->Tls) {
        Conn = new TCustomWinSocket(fd, Q);
        Conn->StartReading(
            [this, attempt] {
                if (attempt == Attempt && Q->OnRead)
                    Q->OnRead(Q, Conn);
            },
            [this, attempt](int) { Disconnected(attempt); });
        Active = true;
        if (Q->OnConnect)
            Q->OnConnect(Q, Conn);
        return;
    }
    int code = 0;
    QTcpSocket* socket = TCustomWinSocket::WrapConnected(fd, Q, code, true);
    if (!socket) {
        Fail(nullptr, TErrorEvent::eeConnect, code);
        return;
    }
    Conn = new TCustomWinSocket(socket, Q);
    Conn->WatchForReset();
    QObject::connect(socket, &QTcpSocket::readyRead, Q, [this, attempt] {
        if (attempt == Attempt && !Handshaking && Q->OnRead)
            Q->OnRead(Q, Conn);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, Q,
                     [this, attempt](QAbstractSocket::SocketError socketError) { SocketError(attempt, socketError); });
    QObject::connect(socket, &QTcpSocket::disconnected, Q, [this, attempt] { Disconnected(attempt); });
    StartTls(attempt);
}

void TClientSocket::TImpl::StartTls(quint64 attempt) {
    auto* tls = static_cast<QSslSocket*>(Conn->Socket());
    tls->setSslConfiguration(TlsConfiguration);
    tls->setPeerVerifyName(Q->TlsPeerName.isEmpty() ? Q->Address : Q->TlsPeerName);
    Handshaking = true;
    TlsErrors.clear();
    QObject::connect(tls, &QSslSocket::sslErrors, Q, [this, attempt](const QList<QSslError>& errors) {
        if (attempt != Attempt)
            return;
        for (const QSslError& error : errors)
            TlsErrors << error.errorString();
    });
    QObject::connect(tls, &QSslSocket::encrypted, Q, [this, attempt] {
        if (attempt != Attempt || !Conn || !Handshaking)
            return;
        Handshaking = false;
        Active = true;
        if (Q->OnConnect)
            Q->OnConnect(Q, Conn);
        // Bytes announced while the handshake was ending were held back then.
        if (attempt == Attempt && Conn && Conn->Unread() > 0 && Q->OnRead)
            Q->OnRead(Q, Conn);
    });
    tls->startClientEncryption();
}

void TClientSocket::TImpl::TlsFailed(quint64 attempt, int code, const QString& text) {
    if (attempt != Attempt || !Conn)
        return;
    const QString reason = TlsErrors.isEmpty() ? text : TlsErrors.join(QStringLiteral("; "));
    TCustomWinSocket* conn = std::exchange(Conn, nullptr);
    ++Attempt;
    Handshaking = false;
    conn->Release();
    Fail(nullptr, TErrorEvent::eeConnect, code,
         QStringLiteral("TLS handshake with %1 failed: %2").arg(Q->Address, reason));
}

void TClientSocket::TImpl::SocketError(quint64 attempt, QAbstractSocket::SocketError error) {
    if (attempt != Attempt || !Conn)
        return;
    if (Handshaking) {
        const QString text = Conn->Socket() ? Conn->Socket()->errorString() : QString();
        TlsFailed(attempt, error == QAbstractSocket::RemoteHostClosedError ? ECONNRESET : TlsFailure, text);
        return;
    }
    // Qt reports a normal close, and a reset as well, as this error; Disconnected tells the two apart. A TLS
    // server ends its stream with a closing alert and may then wait for this side to close the connection.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        Disconnected(attempt);
        return;
    }
    const QString text = Conn->Socket() ? Conn->Socket()->errorString() : QString();
    if (!DeliverUnread(attempt))
        return;
    // Active stays true here: the connection ends with the disconnect that Qt signals next.
    Conn->FErrorReported = true;
    // A TLS failure (a damaged record, say) has no errno of its own; Qt's words say what it was.
    Fail(Conn, TErrorEvent::eeReceive, TCustomWinSocket::ErrnoFor(error, text), text);
}

void TClientSocket::TImpl::Disconnected(quint64 attempt) {
    if (attempt != Attempt || !Conn)
        return;
    if (Handshaking) {
        TlsFailed(attempt, ECONNRESET, QStringLiteral("the server closed the connection"));
        return;
    }
    const int error = Conn->FErrorReported ? 0 : Conn->PeerError();
    if (!DeliverUnread(attempt))
        return;
    if (error != 0) {
        Fail(Conn, TErrorEvent::eeReceive, error);
        if (attempt != Attempt)
            return;
    }
    Finish();
}

bool TClientSocket::TImpl::DeliverUnread(quint64 attempt, bool takeHeld) {
    if (!Conn)
        return attempt == Attempt;
    TCustomWinSocket* conn = Conn;
    return conn->DeliverUnread(
        Q->OnRead ? std::function<void()>([this, conn] { Q->OnRead(Q, conn); }) : nullptr,
        [this, attempt] { return attempt == Attempt; }, takeHeld);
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
    if (!Conn || Handshaking) {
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
        CloseSocket(std::exchange(PendingFd, -1));
    if (Conn)
        std::exchange(Conn, nullptr)->Release();
    Active = false;
    Handshaking = false;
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

QString TClientSocket::LastErrorText() const {
    return FImpl->LastError;
}
