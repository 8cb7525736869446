#include "NtripLink.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/NtripCaster.h"
#include "support/Pattern.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"

namespace {

constexpr int WaitMs = 15000;

// A link on its own socket, wired as the window wires it: payload collected, failures recorded, and the
// connection closed on a failure.
struct LinkRig {
    LinkRig() {
        link.OnPayload = [this](const QByteArray& payload) {
            EXPECT_FALSE(payload.isEmpty());
            captured += payload;
        };
        link.OnFailed = [this](const QString& why) {
            failures << why;
            if (sock.Active())
                link.Stop(sock, fileTimer);
        };
        sock.OnConnect = [this](QObject*, TCustomWinSocket* c) { link.Connected(c); };
        sock.OnRead = [this](QObject*, TCustomWinSocket* c) { link.Read(sock, c); };
        sock.OnDisconnect = [this](QObject*, TCustomWinSocket*) { link.Disconnected(); };
        sock.OnError = [this](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
            link.Error(code, sock.LastErrorText());
        };
    }

    TNtripLinkInputs Inputs(quint16 port, const QString& version = QStringLiteral("2")) const {
        return {QStringLiteral("127.0.0.1"), QString::number(port),       QStringLiteral("MOUNT"),
                QStringLiteral("user"),      QStringLiteral("pass word"), version,
                QStringLiteral("1.0"),       QString()};
    }

    RecordingLog log;
    TClientSocket sock;
    TNtripLink link;
    TVantrelFields fields;
    QTimer fileTimer;
    QByteArray captured;
    QStringList failures;
};

TEST(NtripLink, CapturesExactlyThePayloadOfEachAnswerAndReportsEachFailureOnce) {
    using A = NtripCaster::TAnswer;
    const struct {
        A answer;
        QString version;
        QString failure; // part of the one failure reported; empty: a stream that goes on
    } cases[] = {
        {A::ChunkedStream, QStringLiteral("2"), QString()},
        {A::PlainStream, QStringLiteral("2"), QString()},
        {A::Version1, QStringLiteral("1"), QString()},
        {A::Version1, QStringLiteral("2"), QString()}, // a version-1 answer to a version-2 request
        {A::Sourcetable, QStringLiteral("2"), QStringLiteral("does not know the mountpoint")},
        {A::Refused, QStringLiteral("2"), QStringLiteral("refused the credentials")},
        {A::BadChunkSize, QStringLiteral("2"), QStringLiteral("chunk size line is malformed")},
        {A::OverrunChunk, QStringLiteral("2"), QStringLiteral("not followed by CRLF")},
    };
    quint32 seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << int(c.answer) << ", version " << c.version.toStdString());
        const QByteArray payload = Pattern(300 * 1024, ++seed);
        NtripCaster caster(c.answer, payload, seed);
        ASSERT_TRUE(caster.Listening());
        LinkRig rig;
        rig.link.Start(rig.sock, rig.Inputs(caster.Port(), c.version), rig.fields, rig.fileTimer);

        if (c.failure.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return rig.captured.size() >= payload.size(); }, WaitMs))
                << rig.captured.size() << " of " << payload.size();
            EXPECT_TRUE(rig.captured == payload);
            EXPECT_TRUE(rig.link.Streaming());
            rig.link.Stop(rig.sock, rig.fileTimer);
            EXPECT_EQ(rig.failures, QStringList()) << "a stop is no failure";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.failures.isEmpty(); }, WaitMs));
            // Late events of the closed connection must not report it again.
            QTest::qWait(50);
            ASSERT_EQ(rig.failures.size(), 1) << rig.failures.join(u'|').toStdString();
            EXPECT_TRUE(rig.failures[0].contains(c.failure)) << rig.failures[0].toStdString();
            EXPECT_TRUE(rig.captured == caster.GoodPayload())
                << rig.captured.size() << " captured, " << caster.GoodPayload().size() << " good";
            EXPECT_FALSE(rig.sock.Active());
            EXPECT_EQ(rig.log.Matching(QStringLiteral("?NTRIP Client 127.0.0.1:")).size(), 1);
        }
        ASSERT_EQ(caster.Requests().size(), 1);
        const QByteArray request = caster.Requests()[0];
        EXPECT_TRUE(request.startsWith(c.version == u"1" ? "GET /MOUNT HTTP/1.0\r\n" : "GET /MOUNT HTTP/1.1\r\n"))
            << request.toStdString();
        // "user:pass word" in Base64.
        EXPECT_TRUE(request.contains("Authorization: Basic dXNlcjpwYXNzIHdvcmQ=\r\n")) << request.toStdString();
        for (const QString& line : rig.log.Lines)
            EXPECT_FALSE(line.contains(QStringLiteral("pass word")) || line.contains(QStringLiteral("dXNlcjpwYXNz")))
                << line.toStdString();
    }
}

TEST(NtripLink, StartsThatCannotAskForTheStreamOpenNothing) {
    const struct {
        QString version;
        QString mountpoint;
        QString logged;
    } cases[] = {
        {QStringLiteral("3"), QStringLiteral("MOUNT"), QStringLiteral("?NTRIP Client: version '3'")},
        {QStringLiteral("2"), QString(), QStringLiteral("?NTRIP Client cannot start: ")},
        {QStringLiteral("2"), QStringLiteral("MO UNT\r\nX-Injected: 1"),
         QStringLiteral("?NTRIP Client cannot start: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, Pattern(100, 1));
        LinkRig rig;
        TNtripLinkInputs in = rig.Inputs(caster.Port(), c.version);
        in.mountpoint = c.mountpoint;
        rig.link.Start(rig.sock, in, rig.fields, rig.fileTimer);
        EXPECT_EQ(rig.log.Matching(c.logged).size(), 1) << rig.log.Lines.join(u'\n').toStdString();
        EXPECT_GT(rig.fields.SocketStartTime, 0) << "the watchdog's time-out applies";
        QTest::qWait(100);
        EXPECT_EQ(caster.Requests().size(), 0);
        EXPECT_FALSE(rig.sock.Active());
    }
}

TEST(NtripLink, RefusedConnectionIsReportedOnceAndANewStartBeginsAfresh) {
    quint16 closedPort = 0;
    {
        NtripCaster gone(NtripCaster::TAnswer::ChunkedStream, {});
        closedPort = gone.Port();
    }
    LinkRig rig;
    rig.link.Start(rig.sock, rig.Inputs(closedPort), rig.fields, rig.fileTimer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.failures.isEmpty(); }, WaitMs));
    EXPECT_TRUE(rig.failures[0].contains(QStringLiteral("failed"))) << rig.failures[0].toStdString();

    // A caster that is there now: the failed attempt leaves nothing that stops the next one.
    const QByteArray payload = Pattern(4096, 3);
    NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, payload);
    rig.link.Start(rig.sock, rig.Inputs(caster.Port()), rig.fields, rig.fileTimer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.captured.size() >= payload.size(); }, WaitMs));
    EXPECT_TRUE(rig.captured == payload);
    EXPECT_EQ(rig.failures.size(), 1);
    EXPECT_EQ(rig.link.Mountpoint(), QStringLiteral("/MOUNT"));
}

} // namespace

// A stop of this side in the middle of a chunk keeps what arrived of the chunk, and no failure is reported.
TEST(NtripLink, StopInsideAChunkKeepsWhatArrivedOfIt) {
    QTcpServer caster;
    ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0));
    const QByteArray arrived = Pattern(700, 3);
    QObject::connect(&caster, &QTcpServer::newConnection, &caster, [&] {
        QTcpSocket* c = caster.nextPendingConnection();
        QObject::connect(c, &QTcpSocket::readyRead, c, [c, &arrived] {
            if (!c->readAll().endsWith("\r\n\r\n"))
                return;
            // One write: the header, a whole chunk, and 700 of a chunk of 4096 bytes.
            c->write("HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                     "1000\r\n" +
                     arrived);
        });
    });
    LinkRig rig;
    rig.link.Start(rig.sock, rig.Inputs(caster.serverPort()), rig.fields, rig.fileTimer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.captured == "abc"; }, WaitMs)) << rig.captured.size();
    rig.link.Stop(rig.sock, rig.fileTimer);
    EXPECT_TRUE(rig.captured == "abc" + arrived) << rig.captured.size();
    EXPECT_EQ(rig.failures, QStringList());
}

// After "ICY 200 OK", bytes that may still be a header are held back; whichever side ends the connection, they are
// payload and reach the capture, and a stop of this side is no failure.
TEST(NtripLink, Version1BytesHeldAsAPossibleHeaderAreCapturedWhicheverSideEnds) {
    const QByteArray held = "key: value\r\nkey2: v";
    for (const bool casterCloses : {true, false}) {
        SCOPED_TRACE(casterCloses ? "the caster closes" : "this side stops");
        QTcpServer caster;
        ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&caster, &QTcpServer::newConnection, &caster, [&] {
            QTcpSocket* c = caster.nextPendingConnection();
            QObject::connect(c, &QTcpSocket::readyRead, c, [c, &held, casterCloses] {
                if (!c->readAll().endsWith("\r\n\r\n"))
                    return;
                c->write("ICY 200 OK\r\n" + held);
                if (casterCloses)
                    c->disconnectFromHost();
            });
        });
        LinkRig rig;
        rig.link.Start(rig.sock, rig.Inputs(caster.serverPort(), QStringLiteral("1")), rig.fields, rig.fileTimer);
        if (casterCloses) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.failures.isEmpty(); }, WaitMs));
            EXPECT_EQ(rig.failures, QStringList{QStringLiteral("the caster closed the connection")});
        } else {
            // The stop reads what the kernel holds, so all of it is in once the caster has written it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return rig.link.Streaming(); }, WaitMs));
            rig.link.Stop(rig.sock, rig.fileTimer);
            EXPECT_EQ(rig.failures, QStringList());
        }
        EXPECT_EQ(rig.captured, held);
    }
}
