/*
 * Translates between host names and addresses through the system resolver. Both lookups may wait
 * on the network and give an empty string on failure; the IPv6 check only parses text and asks no
 * name server.
 */
#include "HostNames.h"

#include "Socket.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::string NameOfAddress(const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Only numeric text passes inet_pton, so a host name matches neither family and ends with an
    // empty result.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        return std::string();
    }
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as if
    // they were the name.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, name, sizeof name, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return std::string();
    return name;
}

bool IsNumericIPv6(const QString& text) {
    TSocketAddress address;
    return ParseIPv6SocketAddress(text, address);
}

QString AddressOfHost(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return QString();
    const addrinfo* chosen = nullptr;
    for (const addrinfo* entry = found; entry && !chosen; entry = entry->ai_next)
        if (entry->ai_family == AF_INET)
            chosen = entry;
    for (const addrinfo* entry = found; entry && !chosen; entry = entry->ai_next)
        if (entry->ai_family == AF_INET6)
            chosen = entry;
    char text[INET6_ADDRSTRLEN] = {};
    // Written out before the list is freed, because chosen points into it.
    const bool named = chosen && ::getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof text, nullptr, 0,
                                               NI_NUMERICHOST) == 0;
    ::freeaddrinfo(found);
    return named ? QString::fromLatin1(text) : QString();
}
