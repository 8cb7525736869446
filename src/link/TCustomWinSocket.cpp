#include "TCustomWinSocket.h"

#include <QEvent>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <exception>
#include <utility>

#include "EventLog.h"
#include "ResolveHost.h"
#include "Socket.h"

namespace {

QString Dotted(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    QString text = address.toString();
    if (text.startsWith(QStringLiteral("::ffff:"), Qt::CaseInsensitive))
        text.remove(0, 7);
    return text;
}

// What a connection holds for a handler that has not taken it; beyond it the sender is held back by TCP flow
// control instead of growing this process.
constexpr qint64 ReadBufferSize = 256 * 1024;
// One read per wake-up, at most this much: a fast stream comes in pieces that are written while still in the
// CPU's cache, a slow one costs one call per chunk.
constexpr qsizetype ReadChunk = 64 * 1024;
// A piece that fills at least this much of the read buffer is handed on as it is; a smaller one is copied out,
// so a slow stream's queue does not hold mostly empty arrays.
constexpr qsizetype KeepWholeAbove = ReadChunk / 2;
// A peer silent for a minute is probed every 10 s; six probes unanswered end the connection: two minutes in all.
constexpr int KeepAliveIdleSeconds = 60;
constexpr int KeepAliveIntervalSeconds = 10;
constexpr int KeepAliveProbes = 6;

} // namespace

TCustomWinSocket::TCustomWinSocket(QTcpSocket* socket, QObject* parent) : QObject(parent), FSocket(socket) {
    TakeSnapshot();
}

TCustomWinSocket::TCustomWinSocket(int descriptor, QObject* parent, const sockaddr* peer)
    : QObject(parent), FDescriptor(descriptor) {
    TSocketAddress address;
    const sockaddr* any = address.Get();
    if (LocalAddressOf(descriptor, address)) {
        FLocalAddress = Dotted(QHostAddress(any));
        FLocalPort = SocketPortOf(any);
    }
    if (PeerAddressOf(descriptor, address))
        peer = any;
    if (peer && IsInternetAddress(peer)) {
        FRemoteAddress = Dotted(QHostAddress(peer));
        FRemotePort = SocketPortOf(peer);
    }
}

TCustomWinSocket::~TCustomWinSocket() {
    if (FDescriptor >= 0)
        CloseSocket(FDescriptor);
}

void TCustomWinSocket::TakeSnapshot() const {
    if (!FSocket || FSocket->state() != QAbstractSocket::ConnectedState || FSocket->peerAddress().isNull())
        return;
    FLocalAddress = Dotted(FSocket->localAddress());
    FLocalPort = FSocket->localPort();
    FRemoteAddress = Dotted(FSocket->peerAddress());
    FRemotePort = FSocket->peerPort();
}

QString TCustomWinSocket::LocalHost() const {
    return QHostInfo::localHostName();
}

QString TCustomWinSocket::LocalAddress() const {
    TakeSnapshot();
    return FLocalAddress;
}

int TCustomWinSocket::LocalPort() const {
    TakeSnapshot();
    return FLocalPort;
}

QString TCustomWinSocket::RemoteAddress() const {
    TakeSnapshot();
    return FRemoteAddress;
}

int TCustomWinSocket::RemotePort() const {
    TakeSnapshot();
    return FRemotePort;
}

QString TCustomWinSocket::RemoteHost() const {
    return FRemoteHost;
}

QByteArray TCustomWinSocket::ReceiveText() {
    // One array of exactly the size Qt holds: readAll would grow it by a spare block and read once more.
    QByteArray bytes;
    if (const qint64 available = FSocket ? FSocket->bytesAvailable() : 0; available > 0) {
        bytes.resize(available);
        const qint64 got = FSocket->read(bytes.data(), available);
        bytes.resize(got > 0 ? got : 0);
    }
    if (!FHeld.isEmpty())
        bytes += std::exchange(FHeld, QByteArray());
    // Reading paused while a handler left a full buffer.
    if (FReadNotifier && !FPeerEnded && !FReadNotifier->isEnabled())
        FReadNotifier->setEnabled(true);
    return bytes;
}

bool TCustomWinSocket::Connected() const {
    if (FSocket)
        return FSocket->state() == QAbstractSocket::ConnectedState;
    return FDescriptor >= 0 && !FPeerEnded;
}

int TCustomWinSocket::Descriptor() const {
    if (FSocket)
        return static_cast<int>(FSocket->socketDescriptor());
    return FDescriptor;
}

int TCustomWinSocket::PeerError() const {
    if (FSocket)
        return FPeerReset ? ECONNRESET : 0;
    return FPeerError;
}

void TCustomWinSocket::StartReading(std::function<void()> readable, std::function<void(int code)> ended) {
    if (FDescriptor < 0 || FReadNotifier)
        return;
    FReadable = std::move(readable);
    FEnded = std::move(ended);
    FReadNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Read, this);
    connect(FReadNotifier, &QSocketNotifier::activated, this, [this] { ReadReady(); });
}

void TCustomWinSocket::ReadReady() {
    if (FDescriptor < 0 || FPeerEnded)
        return;
    if (FReadBuffer.size() != ReadChunk)
        FReadBuffer = QByteArray(ReadChunk, Qt::Uninitialized);
    const qint64 n = ReceiveNow(FDescriptor, FReadBuffer.data(), ReadChunk);
    if (n > 0) {
        if (n >= KeepWholeAbove && FHeld.isEmpty()) {
            FReadBuffer.resize(n);
            FHeld = std::exchange(FReadBuffer, QByteArray());
        } else {
            FHeld.append(FReadBuffer.constData(), n);
        }
        if (FHeld.size() >= ReadBufferSize)
            FReadNotifier->setEnabled(false);
        // A copy: the handler may release this connection, which drops the original.
        if (const std::function<void()> readable = FReadable)
            readable();
        return;
    }
    if (n < 0 && WouldBlock(errno))
        return;
    // The error of the read itself tells a reset (or a peer that stopped answering) from an orderly close.
    FPeerError = n == 0 ? 0 : errno;
    FPeerEnded = true;
    FReadNotifier->setEnabled(false);
    if (const std::function<void(int)> ended = FEnded)
        ended(FPeerError);
}

void TCustomWinSocket::SendText(const QByteArray& bytes) {
    if (FSocket) {
        FSocket->write(bytes);
        return;
    }
    FOutgoing += bytes;
    SendPending();
}

void TCustomWinSocket::SendPending() {
    while (!FOutgoing.isEmpty() && FDescriptor >= 0) {
        const qint64 n = SendNow(FDescriptor, FOutgoing.constData(), FOutgoing.size());
        if (n > 0) {
            FOutgoing.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && WouldBlock(errno)) {
            if (!FWriteNotifier) {
                FWriteNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Write, this);
                connect(FWriteNotifier, &QSocketNotifier::activated, this, [this] { SendPending(); });
            }
            FWriteNotifier->setEnabled(true);
            return;
        }
        // The connection failed: the read side reports how when it reads the end.
        FOutgoing.clear();
    }
    if (FWriteNotifier)
        FWriteNotifier->setEnabled(false);
}

void TCustomWinSocket::LookupRemoteHost(int timeoutMs, std::function<void()> done) {
    if (FLookup != TLookup::None)
        return;
    FLookup = TLookup::Pending;
    FLookupDone = std::move(done);
    const QString address = RemoteAddress();
    QTimer::singleShot(timeoutMs, this, [this] { FinishLookup(QString()); });
    // The resolver answers a name it does not know with the address itself.
    ReverseLookup(address, this,
                  [this, address](const QString& name) { FinishLookup(name == address ? QString() : name); });
}

void TCustomWinSocket::FinishLookup(const QString& name) {
    if (FLookup != TLookup::Pending)
        return;
    FLookup = TLookup::Done;
    FRemoteHost = name;
    const std::function<void()> done = std::exchange(FLookupDone, nullptr);
    if (!done)
        return;
    // This runs from the event loop, which an exception must not unwind; what failed is the step after the lookup.
    try {
        done();
    } catch (const std::exception& e) {
        ReportUnloggedError(QStringLiteral("After the name lookup of ") + RemoteAddress(), e);
    }
}

void TCustomWinSocket::EndRemoteHostLookup() {
    if (FLookup != TLookup::Pending)
        return;
    FLookup = TLookup::Done;
    FRemoteHost.clear();
    if (const std::function<void()> done = std::exchange(FLookupDone, nullptr))
        done();
}

void TCustomWinSocket::WatchForReset() {
    if (!FSocket)
        return;
    const qintptr descriptor = FSocket->socketDescriptor();
    for (QSocketNotifier* notifier : FSocket->findChildren<QSocketNotifier*>())
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == descriptor)
            notifier->installEventFilter(this);
}

bool TCustomWinSocket::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::SockAct && FSocket) {
        const qintptr descriptor = FSocket->socketDescriptor();
        bool known = false;
        const bool closed = descriptor >= 0 && ConnectionClosed(static_cast<int>(descriptor), known);
        if (known)
            FPeerReset = closed;
    }
    return QObject::eventFilter(watched, event);
}

void TCustomWinSocket::TakeHeldBytes() {
    // What the kernel holds of a TLS connection is still encrypted: only what Qt has decrypted is payload.
    if (qobject_cast<QSslSocket*>(FSocket.data()))
        return;
    const int descriptor = Descriptor();
    const qint64 held = descriptor < 0 ? -1 : BytesWaiting(descriptor);
    if (held <= 0)
        return;
    // What has arrived up to now and no more, so a sender that goes on sending cannot hold up the stop.
    const qsizetype start = FHeld.size();
    FHeld.resize(start + held);
    qsizetype got = 0;
    while (got < held) {
        const qint64 n = ReceiveNow(descriptor, FHeld.data() + start + got, held - got);
        if (n <= 0)
            break;
        got += n;
    }
    FHeld.resize(start + got);
}

qint64 TCustomWinSocket::Unread() const {
    return (FSocket ? FSocket->bytesAvailable() : 0) + FHeld.size();
}

void TCustomWinSocket::Release() {
    if (QTcpSocket* socket = FSocket) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    // The notifiers go with this object; one of them may be the very one whose signal is running now.
    for (QSocketNotifier* notifier : {FReadNotifier, FWriteNotifier})
        if (notifier)
            notifier->setEnabled(false);
    if (FDescriptor >= 0)
        CloseSocket(std::exchange(FDescriptor, -1));
    FReadable = nullptr;
    FEnded = nullptr;
    FOutgoing.clear();
    FLookupDone = nullptr;
    deleteLater();
}

QTcpSocket* TCustomWinSocket::WrapConnected(int descriptor, QObject* parent, int& errorCode, bool tls) {
    QTcpSocket* socket = tls ? new QSslSocket(parent) : new QTcpSocket(parent);
    socket->setReadBufferSize(ReadBufferSize);
    if (socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState))
        return socket;
    errorCode = ErrnoFor(socket->error(), socket->errorString());
    // Qt closes the descriptor on some of its failure paths and not on others.
    CloseSocketIfOpen(descriptor);
    delete socket;
    return nullptr;
}

void TCustomWinSocket::KeepAlive(int descriptor) {
    KeepConnectionAlive(descriptor, KeepAliveIdleSeconds, KeepAliveIntervalSeconds, KeepAliveProbes);
}

int TCustomWinSocket::ErrnoFor(QAbstractSocket::SocketError error, const QString& errorText) {
    // Qt keeps only the system's text of a failed call; the errno with that very text recovers the number.
    for (int code = 1; code < 256; ++code)
        if (qt_error_string(code) == errorText)
            return code;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    case QAbstractSocket::NetworkError:
        return ENETDOWN;
    default:
        return EIO; // a real failure is never reported as 0
    }
}

void TCustomWinSocket::FireError(const std::function<void(QObject*, TCustomWinSocket*, TErrorEvent, int&)>& handler,
                                 QObject* sender, TCustomWinSocket* socket, TErrorEvent errorEvent, int errorCode) {
    if (handler)
        handler(sender, socket, errorEvent, errorCode);
    // Throwing here would unwind through the event loop; an error nobody cleared is logged instead.
    if (errorCode != 0)
        qWarning("Socket error %d: %s", errorCode, qPrintable(qt_error_string(errorCode)));
}

bool TCustomWinSocket::DeliverUnread(const std::function<void()>& read, const std::function<bool()>& current,
                                     bool takeHeld) {
    if (takeHeld)
        TakeHeldBytes();
    while (read && Unread() > 0) {
        const qint64 before = Unread();
        read();
        if (!current())
            return false;
        // A handler that takes nothing would keep this loop going for ever.
        if (Unread() >= before)
            break;
    }
    return current();
}
