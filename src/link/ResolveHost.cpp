#include "ResolveHost.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "uGenericLogger.h"
#include "uUtility.h"

QString ResolveHost(const QString& host) {
    // Taken for an address as it stands, even when a field is out of range: opening it reports that.
    if (CountChar(u'.', host) == 3 && KeepChars(host, QStringLiteral(".0123456789")) == host)
        return host;

    QString result = QStringLiteral("0.0.0.0");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) == 0 && found) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            result = QString::fromLatin1(text);
        ::freeaddrinfo(found);
        LogToSink(QStringLiteral("Host '") + host + QStringLiteral("' -> ") + result);
    }
    return result;
}
