/*
 * Wraps Linux stream sockets for a caller that must not block. Addresses travel as raw bytes plus
 * a length, and the family stored in those bytes decides how they are read. An outgoing connection
 * goes through OpenStreamSocket, StartConnect and, once the socket is writable, ConnectOutcome; an
 * incoming one comes from AcceptConnection. Errors are passed on as errno values or as failed
 * results with errno set.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The kernel is told it may fill a whole sockaddr_storage, so a smaller buffer would be overrun.
static_assert(sizeof(TSocketAddress::bytes) >= sizeof(sockaddr_storage));

namespace {
sockaddr_storage& Storage(TSocketAddress& address) {
    return *reinterpret_cast<sockaddr_storage*>(address.bytes);
}
const sockaddr_storage& Storage(const TSocketAddress& address) {
    return *reinterpret_cast<const sockaddr_storage*>(address.bytes);
}
} // namespace

// Takes the address in host byte order: 0x7F000001 becomes 127.0.0.1.
TSocketAddress IPv4SocketAddress(quint32 value) {
    TSocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(address.bytes);
    v4->sin_addr.s_addr = htonl(value);
    v4->sin_family = AF_INET;
    address.length = sizeof *v4;
    return address;
}

bool ParseIPv6SocketAddress(const QString& text, TSocketAddress& address) {
    address = {};
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // Accepts only numeric text, so the call never waits for a name server.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.toLatin1().constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    std::memcpy(address.bytes, found->ai_addr, found->ai_addrlen);
    address.length = static_cast<int>(found->ai_addrlen);
    ::freeaddrinfo(found);
    return true;
}

// The family must be in place first, since it decides where the port is stored.
void SetSocketPort(TSocketAddress& address, quint16 port) {
    if (Storage(address).ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address.bytes)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(address.bytes)->sin_port = htons(port);
}

// Whatever is not IPv6 is read as IPv4, so other families have to be ruled out with
// IsInternetAddress beforehand.
int SocketPortOf(const sockaddr* address) {
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

bool IsInternetAddress(const sockaddr* address) {
    return address->sa_family == AF_INET || address->sa_family == AF_INET6;
}

bool IsUnspecifiedAddress(const TSocketAddress& address) {
    if (Storage(address).ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address.bytes)->sin_addr.s_addr == htonl(INADDR_ANY);
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address.bytes)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 0 && v6.s6_addr[13] == 0 && v6.s6_addr[14] == 0 &&
           v6.s6_addr[15] == 0;
}

bool SameSocketAddress(const TSocketAddress& a, const TSocketAddress& b) {
    // The comparison is bytewise and so includes the port: one host on two ports is two addresses.
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, static_cast<size_t>(a.length)) == 0;
}

int OpenStreamSocket(const TSocketAddress& address) {
    return ::socket(Storage(address).ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int StartConnect(int fd, const TSocketAddress& address) {
    const int result = ::connect(fd, address.Get(), static_cast<socklen_t>(address.length));
    const int error = result == 0 ? 0 : errno;
    // In both cases the kernel goes on connecting in the background, so zero means started or
    // done, not necessarily connected.
    return error == EINPROGRESS || error == EINTR ? 0 : error;
}

int ConnectOutcome(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the outcome should be kept: a second call can return 0
    // after a failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error;
}

bool LocalAddressOf(int fd, TSocketAddress& address) {
    // Goes in as the room available and comes back as the address's real size.
    socklen_t length = sizeof(sockaddr_storage);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(address.bytes), &length) != 0)
        return false;
    address.length = static_cast<int>(length);
    return true;
}

bool PeerAddressOf(int fd, TSocketAddress& address) {
    socklen_t length = sizeof(sockaddr_storage);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(address.bytes), &length) != 0)
        return false;
    address.length = static_cast<int>(length);
    return true;
}

void KeepConnectionAlive(int fd, int idleSeconds, int intervalSeconds, int probes) {
    // With 60 idle seconds, an interval of 10 and 5 probes, a silent peer is given up after about
    // 60 + 5 * 10 = 110 seconds.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

bool WouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

qint64 ReceiveNow(int fd, char* buffer, qint64 size) {
    ssize_t n = 0;
    do
        n = ::recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    // Zero means the peer has finished sending; -1 leaves errno for WouldBlock to tell an empty
    // socket from a real error.
    return n;
}

qint64 SendNow(int fd, const char* data, qint64 size) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE. Fewer
    // bytes than asked may be taken.
    return ::send(fd, data, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
}

qint64 BytesWaiting(int fd) {
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) != 0)
        return -1;
    return held;
}

bool ConnectionClosed(int fd, bool& known) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // Keeps "not closed" apart from "could not ask": when known is false, the false result says
    // nothing about the connection.
    known = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
    return known && info.tcpi_state == TCP_CLOSE;
}

int AcceptConnection(int listening, TSocketAddress& peer) {
    socklen_t length = sizeof(sockaddr_storage);
    const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(peer.bytes), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    peer.length = fd < 0 ? 0 : static_cast<int>(length);
    return fd;
}

// Linux hands errors of the pending connection itself to accept.
bool IsErrorOfThatConnection(int code) {
    // Errors outside this list, such as EMFILE when descriptors run out, concern more than the one
    // connection and give false.
    switch (code) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// Finds out whether count more descriptors can be had by really taking them all at once and then
// closing them. If 3 are wanted and the third copy fails with EMFILE, the two taken are closed and
// EMFILE is returned. anyDescriptor must be open, or the answer is its own error.
int DescriptorsShort(int anyDescriptor, int count) {
    std::vector<int> taken;
    taken.reserve(static_cast<size_t>(count));
    int why = 0;
    while (static_cast<int>(taken.size()) < count) {
        const int fd = ::fcntl(anyDescriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            // Saved at once, because the close calls below may change errno.
            why = errno;
            break;
        }
        taken.push_back(fd);
    }
    for (const int fd : taken)
        ::close(fd);
    return static_cast<int>(taken.size()) == count ? 0 : why != 0 ? why : EMFILE;
}

void CloseSocket(qintptr fd) {
    ::close(static_cast<int>(fd));
}

void CloseSocketIfOpen(int fd) {
    if (::fcntl(fd, F_GETFD) != -1)
        ::close(fd);
}
