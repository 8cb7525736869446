/*
 * Opens, inspects and connects IPv4 TCP sockets on the loopback address, for either end of a
 * benchmark connection. The descriptors returned are plain ints that the caller owns and has to
 * close. ConnectLoopback retries, so a client may be started before its listener.
 */
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchOptions.h"

// Loopback sockets of the benchmark helpers; nothing here ever leaves 127.0.0.1.
namespace bench {

// Reads errno when called, so it has to run before another call can change it.
inline std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

inline sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline int ListenLoopback(int port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError("socket");
    // Allows binding a port again while connections of an earlier listener are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        // Built before close, which may overwrite errno.
        const auto error = SystemError("listen on 127.0.0.1:" + std::to_string(port));
        ::close(fd);
        throw error;
    }
    return fd;
}

// Needed after listening on port 0, where the kernel picks a free port.
inline int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw SystemError("getsockname");
    return ntohs(address.sin_port);
}

// Tries every 20 ms until the listener is up or the time is over; -1 then.
inline int ConnectLoopback(int port, double timeoutSeconds) {
    const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeoutSeconds * 1e9);
    for (;;) {
        // A socket whose connect failed is in an unspecified state, so each attempt takes a new
        // one.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw SystemError("socket");
        const sockaddr_in address = Loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        // Tested after the attempt, so even a timeout of 0 tries once.
        if (NowNs() >= deadline)
            return -1;
        SleepNs(20'000'000);
    }
}

inline void SetNonBlocking(int fd) {
    // The existing flags are read first because F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw SystemError("fcntl");
}

} // namespace bench
