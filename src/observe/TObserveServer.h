#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>

#include "TBoundedTcpServer.h"

class QHttpServerRequest;

// What a GET route answers.
struct THttpReply {
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
    QByteArray body;
};

// Where --http listens: an IPv4 address, or an IPv6 one in brackets, then a port (0: any free one).
struct THttpListen {
    QHostAddress address;
    quint16 port = 0;
};
// Empty text when valid, else what a valid value looks like; an empty value (off) is valid.
QString CheckHttpListen(const QString& text);
// The parsed value; a null address when the text is empty or not valid.
THttpListen ParseHttpListen(const QString& text);

// The HTTP endpoint of a station: GET and HEAD of the routes added, 405 for any other method, 404 for any other
// path, 413 for a request with a body; a request too large or too slow is dropped by the listener below.
class TObserveServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using TRoute = std::function<THttpReply(const QHttpServerRequest& request)>;
    using TPlainRoute = std::function<THttpReply()>;

    explicit TObserveServer(TBoundedTcpServer::TLimits limits = {}, QObject* parent = nullptr);

    // Listens on exactly that address and port; false with the reason when it cannot.
    bool Listen(const THttpListen& where, QString& error);
    // The port listened on (the one the system chose for port 0); 0 when not listening.
    quint16 Port() const;
    QHostAddress Address() const;

    // One call per route: the path exactly as requested, query excluded ("/metrics").
    void AddGet(const QString& path, TRoute route);
    void AddGet(const QString& path, TPlainRoute route);
    // Every path that begins with prefix and has no route of its own ("/station/"); the route reads the path.
    void AddGetUnder(const QString& prefix, TRoute route);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    const TRoute* RouteOf(const QString& path) const;

    QPointer<TBoundedTcpServer> FListener;
    TBoundedTcpServer::TLimits FLimits;
    QHash<QString, TRoute> FRoutes;
    QList<std::pair<QString, TRoute>> FPrefixRoutes;
};
