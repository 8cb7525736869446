#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

// A small caster on loopback that answers every request for a mountpoint in one way, chosen up front: a version-2
// stream in chunks of random sizes (with extensions), a plain version-2 or a version-1 stream, its sourcetable, a
// refusal of the credentials, or a stream whose framing goes wrong partway. Tests compare what the client
// captured with GoodPayload(), the bytes that a correct client may keep.
class NtripCaster : public QObject {
public:
    enum class TAnswer {
        ChunkedStream, // HTTP/1.1 200, gnss/data, chunked at random sizes of 1 B to 64 KiB with extensions
        PlainStream,   // HTTP/1.1 200, gnss/data, no framing
        Version1,      // ICY 200 OK, a header line and a blank line, raw bytes
        Sourcetable,   // SOURCETABLE 200 OK with a table, then closes: the mountpoint is unknown
        Refused,       // HTTP/1.1 401 Unauthorized, then closes
        BadChunkSize,  // good chunks, then a size line that is no hex number, then more bytes
        OverrunChunk,  // good chunks, then a chunk longer than its size line says
    };

    NtripCaster(TAnswer answer, QByteArray payload, quint32 seed = 1, QHostAddress address = QHostAddress::LocalHost)
        : FAnswer(answer), FPayload(std::move(payload)), FRandom(seed) {
        connect(&FServer, &QTcpServer::newConnection, this, [this] { Accept(); });
        FServer.listen(address, 0);
    }

    bool Listening() const { return FServer.isListening(); }
    quint16 Port() const { return FServer.serverPort(); }
    // Every request header received, in order (one for each connection that sent a whole one).
    QList<QByteArray> Requests() const { return FRequests; }
    // What a client that removes the framing correctly keeps: all of the payload for a stream, the chunks before
    // the bad one for a broken stream, nothing for a sourcetable or a refusal.
    QByteArray GoodPayload() const { return FGood; }
    // The connection the last answer went to, while it is open.
    QTcpSocket* LastConnection() const { return FConnections.isEmpty() ? nullptr : FConnections.last().data(); }
    int Answered() const { return FAnswered; }

private:
    void Accept() {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            FConnections << socket;
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
                if (request->endsWith("\r\n\r\n"))
                    return; // the client sends nothing after its request
                request->append(socket->readAll());
                if (request->size() > 64 * 1024)
                    socket->abort();
                else if (request->endsWith("\r\n\r\n")) {
                    FRequests << *request;
                    Answer(*socket);
                }
            });
        }
    }

    QByteArray ChunkExtension() {
        switch (FRandom.bounded(3)) {
        case 0:
            return {};
        case 1:
            return ";name=value";
        default:
            return " ;a=\"quoted; text\";b";
        }
    }

    // The payload as chunks of random sizes, each closed properly.
    QByteArray Chunked(const QByteArray& payload) {
        QByteArray framed;
        qsizetype at = 0;
        while (at < payload.size()) {
            // Mostly small chunks, with large ones among them.
            const qsizetype limit = FRandom.bounded(4) == 0 ? 64 * 1024 : 300;
            const qsizetype size = std::min<qsizetype>(payload.size() - at, 1 + FRandom.bounded(int(limit)));
            framed += QByteArray::number(size, 16) + ChunkExtension() + "\r\n" + payload.mid(at, size) + "\r\n";
            at += size;
        }
        return framed;
    }

    void Answer(QTcpSocket& socket) {
        ++FAnswered;
        const QByteArray half = FPayload.left(FPayload.size() / 2);
        QByteArray answer;
        bool closeAfter = false;
        switch (FAnswer) {
        case TAnswer::ChunkedStream:
            answer = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n"
                     "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                     Chunked(FPayload);
            FGood = FPayload;
            break;
        case TAnswer::PlainStream:
            answer = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n\r\n" + FPayload;
            FGood = FPayload;
            break;
        case TAnswer::Version1:
            answer = "ICY 200 OK\r\nServer: test caster\r\n\r\n" + FPayload;
            FGood = FPayload;
            break;
        case TAnswer::Sourcetable: {
            const QByteArray table = "STR;OTHER;Other;RTCM 3.3;;2;GPS;NET;DEU;50.1;8.7;0;0;x;none;B;N;9600;\r\n"
                                     "ENDSOURCETABLE\r\n";
            answer = "SOURCETABLE 200 OK\r\nServer: test caster\r\nContent-Type: text/plain\r\nContent-Length: " +
                     QByteArray::number(table.size()) + "\r\n\r\n" + table;
            closeAfter = true;
            break;
        }
        case TAnswer::Refused:
            answer =
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/MOUNT\"\r\nContent-Length: 0\r\n\r\n";
            closeAfter = true;
            break;
        case TAnswer::BadChunkSize:
            answer = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     Chunked(half) + "zz\r\n" + FPayload.mid(half.size()) + "\r\n";
            FGood = half;
            break;
        case TAnswer::OverrunChunk:
            // Five bytes more than announced, then the CRLF: the chunk's end is not where its size says.
            answer = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     Chunked(half) + "10\r\n" + FPayload.mid(half.size(), 0x10 + 5) + "\r\n" +
                     Chunked(FPayload.mid(half.size() + 0x10 + 5));
            FGood = half;
            break;
        }
        // In pieces of random sizes, so the client's reads split the framing anywhere.
        qsizetype at = 0;
        while (at < answer.size()) {
            const qsizetype piece = std::min<qsizetype>(answer.size() - at, 1 + FRandom.bounded(20000));
            socket.write(answer.mid(at, piece));
            socket.flush();
            at += piece;
        }
        if (closeAfter)
            socket.disconnectFromHost();
    }

    TAnswer FAnswer;
    QByteArray FPayload;
    QByteArray FGood;
    QRandomGenerator FRandom;
    QTcpServer FServer;
    QList<QPointer<QTcpSocket>> FConnections;
    QList<QByteArray> FRequests;
    int FAnswered = 0;
};
