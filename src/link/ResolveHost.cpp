#include "ResolveHost.h"

#include <QByteArray>
#include <QHostInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <utility>

#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
TReverseLookup ReplacedLookup;
} // namespace

QString ResolveHost(const QString& host, TDeferredError& deferred) {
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
        deferred.Run([&] { LogToSink(QStringLiteral("Host '") + host + QStringLiteral("' -> ") + result); });
    }
    return result;
}

void SetReverseLookup(TReverseLookup lookup) {
    ReplacedLookup = std::move(lookup);
}

void ReverseLookup(const QString& address, QObject* context, std::function<void(const QString& name)> done) {
    if (ReplacedLookup) {
        ReplacedLookup(address, context, std::move(done));
        return;
    }
    // Qt asks the resolver on a thread of its own and answers through the event loop.
    QHostInfo::lookupHost(address, context, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.hostName() : QString());
    });
}
