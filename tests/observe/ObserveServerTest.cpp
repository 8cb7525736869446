/*
 * Runs a TObserveServer on a loopback port and checks the raw bytes it sends back over plain TCP
 * sockets, then checks the parsing of listen addresses. The fixture starts a server with three
 * routes before each test, and a test that needs other limits calls Make again to replace it. Once
 * and Send write a request as bytes and collect the answer while QTest::qWaitFor runs the event
 * loop, without which the sockets would neither connect nor receive. Tests about closing watch the
 * socket's state themselves, because Send returns as soon as an answer is complete.
 */
#include <QHttpServerRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

#include "TObserveServer.h"

namespace {
// The upper bound of one wait. A wait returns as soon as its condition holds, so only a failing
// test spends it. Limits under test, such as 300 or 600 ms, must stay far below it.
constexpr int WaitMs = 10000;

// What came back on one connection: the bytes until the answer is complete, and whether the server closed.
struct TExchange {
    QByteArray answer;
    bool closed = false;
    // With no answer at all this is empty, so a failed exchange shows as a mismatch against the
    // expected status.
    QByteArray StatusLine() const { return answer.left(answer.indexOf("\r\n")); }
    // The 4 skips the blank line's own bytes, "\r\n\r\n".
    QByteArray Body() const { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }
};

// Tells whether the bytes so far hold a whole answer: the headers up to the blank line, then as
// many body bytes as Content-Length says. With the blank line at offset `end` and a length of 6,
// that takes end + 4 + 6 bytes. For HEAD the length describes a body that is not sent, so the
// headers are enough.
bool AnswerComplete(const QByteArray& answer, bool head) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Header names may come in either case. Lowering the case of bytes keeps their positions, so
    // `at` is valid in the original answer too.
    const qsizetype at = answer.toLower().indexOf("content-length: ");
    // 16 is the length of "content-length: ". Without that header the body counts as empty.
    const qsizetype length = at < 0 ? 0 : answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toLongLong();
    return head || answer.size() >= end + 4 + length;
}

class ObserveServer : public ::testing::Test {
protected:
    // Default limits. Tests with their own limits call Make a second time.
    void SetUp() override { Make({}); }

    // Builds a server, gives it its routes and starts it on the loopback address. Assigning the
    // pointer destroys the server made before, so sockets must connect after this call and ask
    // Port() again. It returns void because the ASSERT macros need that.
    void Make(TBoundedTcpServer::TLimits limits) {
        server = std::make_unique<TObserveServer>(limits);
        server->AddGet(QStringLiteral("/plain"), [] { return THttpReply{200, "text/plain", "hello\n"}; });
        server->AddGet(QStringLiteral("/query"), [](const QHttpServerRequest& r) {
            // /query?x=abc answers "abc", which shows that the query reaches the handler and is
            // not taken as part of the path.
            return THttpReply{200, "text/plain", r.query().queryItemValue(QStringLiteral("x")).toUtf8()};
        });
        // The return type is written out because a lambda that only throws would otherwise return
        // void. The exception must end as a 500 with a fixed text, without "broken" in it.
        server->AddGet(QStringLiteral("/fails"), []() -> THttpReply { throw std::runtime_error("broken"); });
        QString error;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide.
        // Port() must then give the chosen number, not 0.
        ASSERT_TRUE(server->Listen({QHostAddress(QHostAddress::LocalHost), 0}, error)) << error.toStdString();
        ASSERT_NE(server->Port(), 0);
    }

    // Connecting is asynchronous: the call returns at once and the state changes while the event
    // loop runs. False means there was no connection within WaitMs.
    bool Connect(QTcpSocket& socket) {
        socket.connectToHost(QHostAddress::LocalHost, server->Port());
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, WaitMs);
    }

    // Sends the bytes and reads until the answer is complete or the server closes.
    TExchange Send(QTcpSocket& socket, const QByteArray& request, bool head = false) {
        TExchange ex;
        socket.write(request);
        // A server that neither answers nor closes shows in the empty answer.
        (void)QTest::qWaitFor(
            [&] {
                // An answer may come in several pieces, so each poll appends to what is already
                // there.
                ex.answer += socket.readAll();
                // True only if the close was seen by the time the answer was complete. A server
                // that closes a moment later still gives false here.
                ex.closed = socket.state() == QAbstractSocket::UnconnectedState;
                return ex.closed || AnswerComplete(ex.answer, head);
            },
            WaitMs);
        return ex;
    }

    // One request on a connection of its own, which ends when the socket goes out of scope. A
    // failed connect gives an empty exchange, which matches no expected status.
    TExchange Once(const QByteArray& request, bool head = false) {
        QTcpSocket socket;
        if (!Connect(socket))
            return {};
        return Send(socket, request, head);
    }

    std::unique_ptr<TObserveServer> server;
};
} // namespace

TEST_F(ObserveServer, MethodsAndPathsGetTheirStatus) {
    struct Case {
        QByteArray request;
        QByteArray status;
        QByteArray body;
    };
    // DELETE /nothing gets 405 and not 404, so the method is judged before the path. /plain/ is a
    // different path from /plain. A GET with a body of 5 bytes gets 413 although its path exists.
    const Case cases[] = {
        {"GET /plain HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "hello\n"},
        {"GET /query?x=abc HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "abc"},
        {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", "not found\n"},
        {"GET /plain/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", "not found\n"},
        {"POST /plain HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "only GET and HEAD\n"},
        {"PUT /plain HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "only GET and HEAD\n"},
        {"DELETE /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "only GET and HEAD\n"},
        {"OPTIONS /plain HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "only GET and HEAD\n"},
        {"GET /plain HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 413 Request Entity Too Large",
         "a request has no body here\n"},
        {"GET /fails HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 500 Internal Server Error", "internal error\n"},
    };
    for (const Case& c : cases) {
        const TExchange ex = Once(c.request);
        EXPECT_EQ(ex.StatusLine(), c.status) << c.request.toStdString();
        EXPECT_EQ(ex.Body(), c.body) << c.request.toStdString();
        // A 405 has to name the methods that are allowed. The line breaks on both sides make the
        // match a whole header line.
        if (c.status.contains("405")) {
            EXPECT_TRUE(ex.answer.contains("\r\nAllow: GET, HEAD\r\n")) << ex.answer.toStdString();
        }
    }
}

TEST_F(ObserveServer, HeadAnswersTheHeadersOfGetWithoutTheBody) {
    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket));
    // Without `true` the wait would look for the 6 body bytes the header announces and run to its
    // full time.
    const TExchange head = Send(socket, "HEAD /plain HTTP/1.1\r\nHost: x\r\n\r\n", true);
    EXPECT_EQ(head.StatusLine(), "HTTP/1.1 200 OK");
    // 6 is the length of "hello\n", the body a GET would get.
    EXPECT_TRUE(head.answer.contains("\r\nContent-Length: 6\r\n")) << head.answer.toStdString();
    EXPECT_TRUE(head.answer.endsWith("\r\n\r\n")) << head.answer.toStdString();
    // No body bytes are left over to be taken for the next answer on the same connection.
    const TExchange get = Send(socket, "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(get.answer.left(get.answer.indexOf("\r\n")), "HTTP/1.1 200 OK") << get.answer.toStdString();
    EXPECT_EQ(get.Body(), "hello\n");
}

// Four ways to be too large: a long header, a long body, a long request line and headers that do
// not end. Each is sent twice, first to read the refusal and then on a new connection to see the
// close, because Once may return before the close arrives.
TEST_F(ObserveServer, OversizedRequestsAreRefusedAndClosedAndTheServerGoesOn) {
    const QByteArray longHeader = "GET /plain HTTP/1.1\r\nX-Fill: " + QByteArray(9000, 'a') + "\r\n\r\n";
    // Announces 100,000,000 bytes but sends 64 KiB, so the refusal cannot wait for the whole body.
    // It gets 431, unlike the 5-byte body in the table above, which gets 413.
    const QByteArray longBody = "GET /plain HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(64 * 1024, 'z');
    const QByteArray longLine = "GET /" + QByteArray(20000, 'p') + " HTTP/1.1\r\n\r\n";
    // No blank line ends these headers, so the server has to refuse by the number of bytes and not
    // wait for the end.
    const QByteArray endless = "GET /plain HTTP/1.1\r\n" + QByteArray(9000, 'h');
    for (const QByteArray& request : {longHeader, longBody, longLine, endless}) {
        const TExchange ex = Once(request);
        EXPECT_EQ(ex.StatusLine(), "HTTP/1.1 431 Request Header Fields Too Large") << request.left(40).toStdString();
        QTcpSocket socket;
        ASSERT_TRUE(Connect(socket));
        socket.write(request);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            WaitMs))
            << "still open after " << request.left(40).toStdString();
    }
    EXPECT_EQ(Once("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n").Body(), "hello\n");
}

// Qt's server closes most at once; what it would keep waiting on is dropped at the deadline.
TEST_F(ObserveServer, MalformedRequestsAreClosedAndTheServerGoesOn) {
    // A request that Qt would keep waiting on is dropped after 500 ms here, far inside WaitMs.
    TBoundedTcpServer::TLimits limits;
    limits.requestDeadlineMs = 500;
    limits.sweepMs = 50;
    Make(limits);
    const QByteArray cases[] = {
        QByteArrayLiteral("GARBAGE \x01\x02 nonsense\r\n\r\n"),
        "GET /plain HTTP/9.9.9\r\n\r\n",
        "GET /plain HTTP/1.1\r\nContent-Length: -4\r\n\r\n",
        "\r\n\r\n\r\n\x7f\x7f",
    };
    // What is answered, if anything, is left open. The test asks for the close, and for a good
    // request to work afterwards.
    for (const QByteArray& request : cases) {
        QTcpSocket socket;
        ASSERT_TRUE(Connect(socket));
        socket.write(request);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            WaitMs))
            << "still open after " << request.toStdString();
    }
    EXPECT_EQ(Once("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n").Body(), "hello\n");
}

TEST_F(ObserveServer, IdleLingeringAndSurplusConnectionsDoNotStayOpen) {
    TBoundedTcpServer::TLimits limits;
    // The three sockets below fill the cap exactly. The short deadline is for the request that is
    // never finished, the idle limit for the connections without one under way.
    limits.maxConnections = 3;
    limits.requestDeadlineMs = 300;
    limits.idleLimitMs = 600;
    limits.sweepMs = 50;
    Make(limits);
    QTcpSocket idle, lingering, answered;
    ASSERT_TRUE(Connect(idle));
    ASSERT_TRUE(Connect(lingering));
    ASSERT_TRUE(Connect(answered));
    lingering.write("GET /plain HTTP/1.1\r\nHost: x\r\n"); // never finished
    // Once answered, this connection is kept alive and has to go by the idle limit like the one
    // that sent nothing.
    EXPECT_EQ(Send(answered, "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n").Body(), "hello\n");
    // A fourth connection over the cap is closed at once.
    QTcpSocket surplus;
    // Not through Connect: the server may close so soon that no poll sees ConnectedState.
    // connectToHost leaves UnconnectedState at once, so the wait below does not pass before the
    // attempt has begun.
    surplus.connectToHost(QHostAddress::LocalHost, server->Port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return surplus.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    for (QTcpSocket* socket : {&idle, &lingering, &answered})
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // Their places are free again.
    EXPECT_EQ(Once("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n").Body(), "hello\n");
}

// The idle limit is the default, far beyond the wait: only the server's own close after the answer ends these.
TEST_F(ObserveServer, RequestsThatAskForACloseAreAnsweredThenClosed) {
    // HTTP/1.1 closes when the header asks for it, in either case. HTTP/1.0 closes unless
    // keep-alive is asked for, and that holds for HEAD and for a 404 as well.
    const QByteArray cases[] = {
        "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n",
        "GET /plain HTTP/1.0\r\n\r\n",
        "GET /plain HTTP/1.0\r\nHost: x\r\nConnection: close\r\n\r\n",
        "HEAD /plain HTTP/1.0\r\n\r\n",
        "GET /nothing HTTP/1.0\r\n\r\n",
    };
    for (const QByteArray& request : cases) {
        QTcpSocket socket;
        ASSERT_TRUE(Connect(socket));
        // Made before the event loop runs again, so the signal cannot come before the spy listens.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.write(request);
        EXPECT_TRUE(closed.wait(WaitMs)) << "still open after " << request.toStdString();
        // Bytes received before the close stay readable after it, so the whole answer can be read
        // here.
        const QByteArray answer = socket.readAll();
        EXPECT_TRUE(answer.startsWith(request.contains("/nothing") ? "HTTP/1.1 404" : "HTTP/1.1 200"))
            << request.toStdString() << answer.toStdString();
    }
}

// The reverse of the test above: HTTP/1.1 stays open by default, HTTP/1.0 only when it asks for
// keep-alive, in either case.
TEST_F(ObserveServer, KeptAliveConnectionsAnswerTheNextRequest) {
    const QByteArray cases[] = {
        "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n",
        "GET /plain HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
        "GET /plain HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
    };
    for (const QByteArray& request : cases) {
        QTcpSocket socket;
        ASSERT_TRUE(Connect(socket));
        // The second round is the real proof, since `closed` may miss a close that comes just
        // after the first answer.
        for (int round = 0; round < 2; ++round) {
            const TExchange ex = Send(socket, request);
            EXPECT_EQ(ex.Body(), "hello\n") << round << " " << request.toStdString();
            EXPECT_FALSE(ex.closed) << round << " " << request.toStdString();
        }
    }
}

// The size bound is per request: many small ones sent at once are each answered, however many bytes they make.
TEST_F(ObserveServer, PipelinedSmallRequestsAreEachAnsweredWhileOneLargeOneIsStillRefused) {
    const QByteArray one = "GET /plain HTTP/1.1\r\nHost: x\r\nX-Fill: " + QByteArray(200, 'f') + "\r\n\r\n";
    constexpr int Count = 120;
    // One request is 242 bytes, so 120 make 29,040, more than the 24,576 on the right. Shortening
    // the fill or the count could leave a batch that no longer tests the bound.
    ASSERT_GT(one.size() * Count, 3 * 8 * 1024);
    QByteArray batch;
    for (int i = 0; i < Count; ++i)
        batch += one;
    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket));
    socket.write(batch);
    QByteArray answers;
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Counted over all bytes so far, so a status line split between two reads is still
            // found.
            answers += socket.readAll();
            return answers.count(ok) == Count || socket.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs));
    answers += socket.readAll();
    EXPECT_EQ(answers.count(ok), Count) << answers.left(200).toStdString();
    EXPECT_FALSE(answers.contains(" 431 ")) << answers.left(200).toStdString();
    EXPECT_EQ(answers.count("hello\n"), Count);
    // Many requests in one batch are no reason to close.
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

    // Requests split anywhere, even inside the blank line that ends one, are counted the same.
    QTcpSocket split;
    ASSERT_TRUE(Connect(split));
    answers.clear();
    // 242 and 37 share no factor, so the cut moves through the request: the first falls at byte
    // 37, the seventh at byte 17 of the second request. The 785 pieces are enough to cut at each
    // of the 242 positions, those inside the blank line included.
    for (qsizetype at = 0; at < batch.size(); at += 37) {
        split.write(batch.mid(at, 37));
        // Hands the piece to the system before the next is written. Otherwise the socket would
        // gather the pieces in its buffer and send them together.
        split.flush();
        (void)QTest::qWaitFor([&] { return split.bytesToWrite() == 0; }, WaitMs);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answers += split.readAll();
            return answers.count(ok) == Count || split.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs));
    EXPECT_EQ(answers.count(ok), Count);

    // A small request followed by an oversized one: the first is answered, the second refused.
    const QByteArray large = "GET /plain HTTP/1.1\r\nX-Fill: " + QByteArray(9000, 'a') + "\r\n\r\n";
    QTcpSocket mixed;
    ASSERT_TRUE(Connect(mixed));
    // The third request must go unanswered, as the connection ends with the refusal. That is why
    // exactly one 200 is expected below.
    mixed.write(one + large + one);
    answers.clear();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answers += mixed.readAll();
            return mixed.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs));
    answers += mixed.readAll();
    EXPECT_TRUE(answers.startsWith(ok)) << answers.left(200).toStdString();
    EXPECT_EQ(answers.count(ok), 1) << answers.left(200).toStdString();
    EXPECT_TRUE(answers.contains("HTTP/1.1 431 ")) << answers.left(200).toStdString();
}

TEST(HttpListen, ValuesThatAreAndAreNotAnAddressAndPort) {
    struct Case {
        const char* text;
        bool valid;
        const char* address;
        quint16 port;
    };
    // Blanks around the text are allowed, and port 0 is valid. An IPv6 address needs brackets,
    // since in ::1:9101 the port cannot be told from the address, and an IPv4 address must not
    // have them. Host names, signs, trailing letters and 65536, one more than a port can hold, are
    // refused.
    const Case cases[] = {
        {"127.0.0.1:9101", true, "127.0.0.1", 9101},
        {" 0.0.0.0:0 ", true, "0.0.0.0", 0},
        {"[::1]:9101", true, "::1", 9101},
        {"[::]:65535", true, "::", 65535},
        {"", true, "", 0},
        {"localhost:9101", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:+80", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"::1:9101", false, "", 0},
        {"[127.0.0.1]:80", false, "", 0},
        {":9101", false, "", 0},
        {"300.1.1.1:80", false, "", 0},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(CheckHttpListen(text).isEmpty(), c.valid) << c.text;
        // Refused text parses to a null address and port 0, the same as empty text, which is
        // valid. Only CheckHttpListen tells the two apart.
        const THttpListen parsed = ParseHttpListen(text);
        EXPECT_EQ(parsed.address.isNull() ? QString() : parsed.address.toString(), QString::fromLatin1(c.address))
            << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
    }
}
