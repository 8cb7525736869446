#include "TCustomWinSocket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace

TCustomWinSocket::TCustomWinSocket(QTcpSocket* socket, QObject* parent) : QObject(parent), FSocket(socket) {
    TakeSnapshot();
}

TCustomWinSocket::~TCustomWinSocket() {
    CloseProbe();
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
    if (FRemoteHostKnown)
        return FRemoteHost;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, RemoteAddress().toLatin1().constData(), &address.sin_addr) != 1)
        return QString(); // not connected yet: nothing to remember
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) == 0)
        FRemoteHost = QString::fromUtf8(host);
    FRemoteHostKnown = true;
    return FRemoteHost;
}

QByteArray TCustomWinSocket::ReceiveText() {
    return FSocket ? FSocket->readAll() : QByteArray();
}

void TCustomWinSocket::KeepProbe() {
    if (FProbeFd < 0 && FSocket && FSocket->socketDescriptor() >= 0)
        FProbeFd = ::fcntl(static_cast<int>(FSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
}

bool TCustomWinSocket::PeerReset() const {
    if (FProbeFd < 0)
        return false;
    // After a FIN the connection waits in CLOSE_WAIT for our side; after a reset it is already CLOSED.
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(FProbeFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

void TCustomWinSocket::CloseProbe() {
    if (FProbeFd >= 0) {
        ::close(FProbeFd);
        FProbeFd = -1;
    }
}

void TCustomWinSocket::Release() {
    if (QTcpSocket* socket = FSocket) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    CloseProbe();
    deleteLater();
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
