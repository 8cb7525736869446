/*
 * Turns a listen setting into an address and port, opens a bounded TCP listener there and answers
 * the HTTP requests that come in on it. Listen hands the listener to the Qt base class, which
 * parses each request and calls handleRequest. That asks the listener how to treat the request,
 * takes a ready-made error or the reply of the route RouteOf finds, and writes it out with its
 * headers. Routes are functions kept in a hash for exact paths and in a list for prefixes; they
 * get the request and return a THttpReply.
 */
#include "TObserveServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <exception>

#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
using TStatus = QHttpServerResponder::StatusCode;

THttpReply PlainReply(int status, const QByteArray& body) {
    return THttpReply{status, QByteArrayLiteral("text/plain; charset=utf-8"), body};
}

// Goes by the headers as well as by the bytes at hand: a Transfer-Encoding, or a Content-Length
// other than "0", counts as a body even when none of it has been read.
bool HasBody(const QHttpServerRequest& request) {
    const QByteArray length = request.value(QByteArrayLiteral("content-length")).trimmed();
    return !request.body().isEmpty() || !request.value(QByteArrayLiteral("transfer-encoding")).isEmpty() ||
           (!length.isEmpty() && length != "0");
}
} // namespace

QString CheckHttpListen(const QString& text) {
    return text.trimmed().isEmpty() || !ParseHttpListen(text).address.isNull()
               ? QString()
               : QStringLiteral("ADDRESS:PORT, e.g. 127.0.0.1:9101 or [::1]:9101; empty for off");
}

THttpListen ParseHttpListen(const QString& text) {
    const QString t = text.trimmed();
    // The last colon parts host and port, since an IPv6 address has colons of its own:
    // "[::1]:9101" gives "[::1]" and "9101".
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    QString host = t.left(colon);
    const QString portText = t.mid(colon + 1);
    // No blank after the colon.
    const std::optional<qint64> port =
        portText.trimmed() == portText ? WholeNumberIn(portText, 0, 65535) : std::nullopt;
    if (!port)
        return {};
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // Names are not looked up: the endpoint binds only the address given, never whatever a name resolves to.
    if (!address.setAddress(host))
        return {};
    if ((address.protocol() == QAbstractSocket::IPv6Protocol) != bracketed)
        return {};
    return {address, static_cast<quint16>(*port)};
}

TObserveServer::TObserveServer(TBoundedTcpServer::TLimits limits, QObject* parent)
    : QAbstractHttpServer(parent), FLimits(limits) {}

bool TObserveServer::Listen(const THttpListen& where, QString& error) {
    if (where.address.isNull()) {
        error = QStringLiteral("no address");
        return false;
    }
    auto* listener = new TBoundedTcpServer(FLimits, this);
    if (!listener->listen(where.address, where.port)) {
        // The reason is copied out before the delete, since it comes from the listener.
        error = listener->errorString();
        delete listener;
        return false;
    }
    FListener = listener;
    bind(listener);
    return true;
}

quint16 TObserveServer::Port() const {
    return FListener ? FListener->serverPort() : 0;
}

QHostAddress TObserveServer::Address() const {
    return FListener ? FListener->serverAddress() : QHostAddress();
}

void TObserveServer::AddGet(const QString& path, TRoute route) {
    FRoutes.insert(path, std::move(route));
}

void TObserveServer::AddGetUnder(const QString& prefix, TRoute route) {
    FPrefixRoutes.append({prefix, std::move(route)});
}

// The pointer leads into the hash or the list, so it holds only until a route is added. An exact
// path wins over a prefix; among prefixes the first one added wins, so a longer one must be added
// before a shorter one that covers it.
const TObserveServer::TRoute* TObserveServer::RouteOf(const QString& path) const {
    if (const auto route = FRoutes.constFind(path); route != FRoutes.cend())
        return &*route;
    for (const auto& [prefix, route] : FPrefixRoutes)
        if (path.startsWith(prefix))
            return &route;
    return nullptr;
}

void TObserveServer::AddGet(const QString& path, TPlainRoute route) {
    FRoutes.insert(path, [route = std::move(route)](const QHttpServerRequest&) { return route(); });
}

bool TObserveServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    TBoundedTcpServer::TAnswer turn{true, false, false};
    if (FListener)
        turn = FListener->Answered(socket);
    // With no request to answer here nothing is written, and true tells the base class that the
    // matter is dealt with.
    if (!turn.request)
        return true;
    const auto method = request.method();
    const bool head = method == QHttpServerRequest::Method::Head;
    THttpReply reply;
    bool close = turn.close;
    if (method != QHttpServerRequest::Method::Get && !head) {
        reply = PlainReply(405, QByteArrayLiteral("only GET and HEAD\n"));
    } else if (HasBody(request)) {
        // A request with a body is nothing this endpoint asked for; what is left of it is not read.
        reply = PlainReply(413, QByteArrayLiteral("a request has no body here\n"));
        close = true;
    } else if (const TRoute* route = RouteOf(request.url().path())) {
        try {
            // An exception costs only this request: the client gets a bare 500, and the path and
            // the reason go to the log.
            reply = (*route)(request);
        } catch (const std::exception& e) {
            reply = PlainReply(500, QByteArrayLiteral("internal error\n"));
            MainLog(QStringLiteral("?HTTP ") + request.url().path() + QStringLiteral(": ") +
                    QString::fromLocal8Bit(e.what()));
        }
    } else {
        reply = PlainReply(404, QByteArrayLiteral("not found\n"));
    }

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<TStatus>(reply.status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    // The length is that of the full body even for HEAD, whose body is left out below, so HEAD
    // reports what GET would send.
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    if (reply.status == 405)
        responder.writeHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD"));
    // HTTP/1.0 closes after a reply unless told otherwise, so keeping such a connection open has
    // to be said.
    if (close)
        responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    else if (turn.http10)
        responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("keep-alive"));
    responder.writeBody(head ? QByteArray() : reply.body);
    // disconnectFromHost sends what is still waiting to be written before it closes, so the reply
    // goes first.
    if (close)
        socket->disconnectFromHost();
    return true;
}

void TObserveServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // handleRequest answers every request.
}
