#pragma once

#include <QHash>
#include <QTcpServer>
#include <QTimer>

#include "uClock.h"

class QTcpSocket;

// The listening side of the HTTP endpoint, keeping what strangers can make the program hold small: Qt's HTTP
// server buffers a request until it is complete, however long it grows or lingers, and closes no idle connection.
// A request (line, headers and any body) larger than the bound is answered 431 and closed; one not complete
// within the deadline, and a connection idle for longer than the idle limit, are dropped; connections beyond
// the cap are closed at once.
class TBoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    struct TLimits {
        qint64 maxRequestBytes = 8 * 1024;
        int maxConnections = 32;
        int requestDeadlineMs = 10000;
        int idleLimitMs = 30000;
        int sweepMs = 1000;
    };
    explicit TBoundedTcpServer(TLimits limits, QObject* parent = nullptr);

    // The HTTP server answered a request of the socket: what it sends next is a new request.
    void Answered(QTcpSocket* socket);
    int Connections() const { return static_cast<int>(FConnections.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct TConnection {
        qint64 requestBytes = 0; // received since the last answer
        TTick requestStart = 0;  // first byte of the request in progress; 0 when none is
        TTick lastActivity = 0;
    };
    void Received(QTcpSocket* socket);
    void Refuse(QTcpSocket* socket);
    void Sweep();

    TLimits FLimits;
    QHash<QTcpSocket*, TConnection> FConnections;
    QTimer FSweep; // runs only while connections are open, so an unwatched station pays nothing
};
