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
// the cap are closed at once. Qt's server parses whatever one read brings as if it were one request, so requests
// sent back to back are handed on to it one at a time, each after the answer to the one before.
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

    // What the HTTP server is about to answer. Qt's server also calls its handler for a read that brought no new
    // request; that call has no request. close: the request asked for the connection to end after the answer
    // (HTTP/1.0 without keep-alive, or "Connection: close").
    struct TAnswer {
        bool request = false;
        bool close = false;
        bool http10 = false;
    };
    // The HTTP server answers the request handed on last: what the socket sends next is a new request.
    TAnswer Answered(QTcpSocket* socket);
    int Connections() const { return static_cast<int>(FConnections.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct TConnection {
        qint64 requestBytes = 0; // of the request in progress, handed on so far
        TTick requestStart = 0;  // first byte of the request in progress; 0 when none is
        TTick lastActivity = 0;
        QByteArray head;   // the line and headers handed on so far, until the blank line after them
        QByteArray held;   // received, not yet handed on: the requests after the one being answered
        bool body = false; // the request declared a body: the rest goes on as it comes, for the 413 and close
        bool complete = false;
        TAnswer answer;
    };
    void Received(QTcpSocket* socket);
    void HandOn(QTcpSocket* socket, TConnection& c);
    void Refuse(QTcpSocket* socket);
    void Sweep();

    TLimits FLimits;
    QHash<QTcpSocket*, TConnection> FConnections;
    QTimer FSweep; // runs only while connections are open, so an unwatched station pays nothing
};
