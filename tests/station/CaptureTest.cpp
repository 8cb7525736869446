#include "StationFixture.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <sys/socket.h>

#include "THourArchive.h"
#include "support/LoopbackPeers.h"
#include "support/NtripCaster.h"
#include "support/Pattern.h"
#include "support/TestClock.h"

namespace {
QJsonObject OnlyRecord(const QByteArray& jsonl) {
    const QList<QByteArray> lines = jsonl.split('\n');
    EXPECT_EQ(lines.size(), 2) << jsonl.toStdString();
    return QJsonDocument::fromJson(lines.value(0)).object();
}
} // namespace

// Every kind of link feeds the one sink: the bytes reach their file unchanged, and the hour's record, made from
// what the flush handed the archive as it wrote, names every byte and their hash.
TEST_F(Station, EachLinkTypeCapturesEveryByteAndTheArchiveHearsEachWrite) {
    const QByteArray sent = Pattern(200 * 1024, 21);
    const QByteArray hash = QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex();
    for (const TLinkType type : {TLinkType::TcpClient, TLinkType::TcpServer, TLinkType::NtripClient}) {
        SCOPED_TRACE(int(type));
        TestClock clock(Utc(2026, 3, 1, 0, 20, 0));
        QTemporaryDir folder;
        In().folder = folder.path() + QLatin1Char('/');
        In().type = int(type);
        QTcpServer peer;
        std::unique_ptr<NtripCaster> caster;
        QTcpSocket sender;
        if (type == TLinkType::TcpClient) {
            ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
            In().port = QString::number(peer.serverPort());
        } else if (type == TLinkType::NtripClient) {
            caster = std::make_unique<NtripCaster>(NtripCaster::TAnswer::ChunkedStream, sent);
            ASSERT_TRUE(caster->Listening());
            In().port = QString::number(caster->Port());
            In().mountpoint = QStringLiteral("MOUNT");
        } else {
            In().port = QString::number(FreePort());
        }
        Make();
        SetActive(true);
        EXPECT_EQ(station->Link().Name(), QStringList({"TCP Client", "TCP Server", "NTRIP Client"})[int(type)]);
        if (type == TLinkType::TcpClient) {
            ASSERT_TRUE(peer.waitForNewConnection(5000));
            peer.nextPendingConnection()->write(sent);
        } else if (type == TLinkType::TcpServer) {
            sender.connectToHost(QHostAddress::LocalHost, quint16(In().port.toUShort()));
            ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Connections() == 1; }, 5000));
            sender.write(sent);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return fields.TotalRecieveCount == sent.size(); }, 15000))
            << fields.TotalRecieveCount;
        EXPECT_EQ(station->Link().Connections(), 1);
        const QString file = fields.CurrentFilename;
        // As the program ends.
        station->BeginShutdown();
        SetActive(false);
        TDeferredError deferred;
        station->Finish(deferred);
        EXPECT_NO_THROW(deferred.Rethrow());
        EXPECT_EQ(ReadFile(file), sent);
        const QJsonObject r = OnlyRecord(ReadFile(In().folder + QStringLiteral("abcd.hours.jsonl")));
        EXPECT_EQ(r.value("file").toString(), QFileInfo(file).fileName());
        EXPECT_EQ(r.value("bytes").toInteger(), sent.size());
        EXPECT_EQ(r.value("sha256").toString().toLatin1(), hash);
        EXPECT_EQ(r.value("connections").toInt(), 1);
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
        station.reset();
        ResetCaptureState();
        fields = TVantrelFields();
    }
}

// The link of the type selected before stops and what it had received is captured; the new type's link is
// made idle, and the next start uses it.
TEST_F(Station, TypeChange_StopsTheLinkOfThePreviousTypeAndCapturesWhatItHeld) {
    const QByteArray sent = Pattern(30000, 4);
    const quint16 port = FreePort();
    In().port = QString::number(port);
    Make();
    SetActive(true);
    ASSERT_TRUE(station->Link().Active());
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return station->Link().Connections() == 1 && sender.state() == QAbstractSocket::ConnectedState; }, 5000));
    ASSERT_TRUE(SendAndAwaitAck(sender.socketDescriptor(), sent));
    In().type = int(TLinkType::TcpClient);
    station->TypeChange(In()); // no event loop since the bytes arrived
    EXPECT_EQ(fields.TotalRecieveCount, sent.size());
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 1);
    EXPECT_EQ(station->Link().Name(), QStringLiteral("TCP Client"));
    EXPECT_FALSE(station->Link().Active());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(1000)) << "the server still listens";
    SetActive(false);
    EXPECT_EQ(Count(QStringLiteral("Disconnect TCP Client...")), 1);
    EXPECT_EQ(ReadFile(fields.CurrentFilename), sent);
}

// Of many clients, the one whose connection was reset is named after the error code.
TEST_F(Station, ServerMode_ResetByAClientNamesItsAddressAndPort) {
    const quint16 port = FreePort();
    In().port = QString::number(port);
    In().site = QStringLiteral("rst1");
    Make();
    SetActive(true);
    ASSERT_TRUE(station->Link().Active());
    QTcpSocket calm, resetting;
    calm.connectToHost(QHostAddress::LocalHost, port);
    resetting.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Connections() == 2; }, 5000));
    const linger abortive{1, 0};
    ASSERT_EQ(
        ::setsockopt(static_cast<int>(resetting.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive),
        0);
    const quint16 resetPort = resetting.localPort();
    resetting.abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Connections() == 1; }, 5000));
    EXPECT_EQ(log.Matching(QStringLiteral("-TCP Server Socket error")),
              QStringList{QStringLiteral("-TCP Server Socket error 104 from client 127.0.0.1, port %1").arg(resetPort)})
        << log.Lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Station, ServerMode_WatchdogLogsWhenTheStreamStopsAndResumes) {
    const quint16 port = FreePort();
    In().port = QString::number(port);
    In().timeout = QStringLiteral("1");
    Make();
    SetActive(true);
    Ticking();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.Matching(QStringLiteral("? Remote has failed to send data for ")).size() == 1; }, 10000));
    QTcpSocket a;
    a.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.Matching(QStringLiteral("? Remote starts sending data after offline ")).size() == 1; },
        10000));
}

TEST_F(Station, ClientStart_WritesWhatIsStillQueuedBeforeEmptyingTheQueue) {
    In().type = int(TLinkType::TcpClient);
    In().port = QString::number(FreePort());
    Make();
    station->RecieveToQue(QByteArray("server\0stream", 13));
    const QString file = fields.CurrentFilename;
    SetActive(true);
    EXPECT_EQ(QueueUsed(), 0);
    EXPECT_EQ(ReadFile(file), QByteArray("server\0stream", 13));
}

TEST_F(Station, Watchdog_RestartDueWhenTheUserStopsDoesNotStartTheLinkAgain) {
    In().type = int(TLinkType::TcpClient);
    In().port = QString::number(FreePort());
    Make();
    SetActive(true);
    const QString connectTo = QStringLiteral("TCPClient.Connect to 127.0.0.1 on port ") + In().port;
    ASSERT_EQ(Count(connectTo), 1);
    fields.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    station->Watch(In(), LatencySeconds(fields, TickNow()));
    ASSERT_TRUE(station->SocketRestart->isActive());
    SetActive(false);
    QTest::qWait(400); // well past the restart's 100 ms
    EXPECT_EQ(Count(connectTo), 1);
    EXPECT_FALSE(station->SocketRestart->isActive());
}

// At exit an hour too big to be read back in moments is recorded only from the hash its writes were handed to
// the archive with, one by one as the flush wrote them.
TEST_F(Station, AtExitABigHourIsRecordedFromTheHashOfItsWritesNotByReadingItBack) {
    TestClock clock(Utc(2026, 3, 1, 0, 20, 0));
    Make();
    const QByteArray chunk = Pattern(1024 * 1024, 8);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    constexpr int Chunks = 65; // beyond what the exit reads back
    for (int i = 0; i < Chunks; ++i) {
        station->RecieveToQue(chunk);
        hash.addData(chunk);
    }
    station->BeginShutdown();
    TDeferredError deferred;
    station->Finish(deferred);
    EXPECT_NO_THROW(deferred.Rethrow());
    EXPECT_EQ(QFileInfo(fields.CurrentFilename).size(), qint64(Chunks) * chunk.size());
    const QJsonObject r = OnlyRecord(ReadFile(capture + QStringLiteral("abcd.hours.jsonl")));
    EXPECT_EQ(r.value("bytes").toInteger(), qint64(Chunks) * chunk.size());
    EXPECT_EQ(r.value("sha256").toString().toLatin1(), hash.result().toHex());
}

// Only the Active box and the type list switch the link: the panel's or an observer's look at a station whose
// type list shows another type leaves the link that captures alone.
TEST_F(Station, ALookAtTheStationNeverStopsTheLinkThatCaptures) {
    const quint16 port = FreePort();
    In().port = QString::number(port);
    Make();
    SetActive(true);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Connections() == 1; }, 5000));
    In().type = int(TLinkType::TcpClient); // as the command line sets it, without the change handler
    EXPECT_EQ(station->LinkText(In()), QStringLiteral("TCP Client inactive"));
    EXPECT_EQ(station->Snapshot().linkText, QStringLiteral("TCP Client inactive"));
    Tick();
    EXPECT_EQ(station->Link().Name(), QStringLiteral("TCP Server"));
    sender.write("still captured");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fields.TotalRecieveCount == 14; }, 5000));
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 0);
}

// The FlushAfter setting is how long the first chunk after a flush waits in memory: its bytes reach the file
// then, while the connection is still open.
TEST_F(Station, FlushAfter_ArmsTheFlushForItsSecondsAndTheBytesReachTheFileWhileTheConnectionIsOpen) {
    const quint16 port = FreePort();
    In().port = QString::number(port);
    In().flushAfter = QStringLiteral("0.2");
    Make();
    SetActive(true);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return station->Link().Connections() == 1 && sender.state() == QAbstractSocket::ConnectedState; }, 5000));
    const QByteArray sent = Pattern(5000, 8);
    ASSERT_TRUE(SendAndAwaitAck(sender.socketDescriptor(), sent));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fields.TotalRecieveCount == sent.size(); }, 15000));
    EXPECT_TRUE(station->FileTimer->isActive());
    EXPECT_EQ(station->FileTimer->interval(), 200);
    const QString file = fields.CurrentFilename;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(file) == sent; }, 10000)) << ReadFile(file).size();
    EXPECT_EQ(station->Link().Connections(), 1);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
}

// However a connection ends, what it sent is written as its end is handled, long before the flush would come:
// a crash right after loses none of it.
TEST_F(Station, ConnectionEnd_WritesItsBytesAtOnce) {
    const struct {
        TLinkType type;
        bool reset; // ended by a reset rather than closed
    } cases[] = {
        {TLinkType::TcpServer, false},
        {TLinkType::TcpServer, true},
        {TLinkType::TcpClient, false},
        {TLinkType::TcpClient, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << (c.reset ? " reset" : " closed"));
        QTemporaryDir folder;
        In().folder = folder.path() + QLatin1Char('/');
        In().type = int(c.type);
        In().flushAfter = QStringLiteral("600");
        QTcpServer peer;
        QTcpSocket dialled;
        QTcpSocket* sender = &dialled;
        if (c.type == TLinkType::TcpClient) {
            ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
            In().port = QString::number(peer.serverPort());
        } else {
            In().port = QString::number(FreePort());
        }
        Make();
        SetActive(true);
        if (c.type == TLinkType::TcpClient) {
            ASSERT_TRUE(peer.waitForNewConnection(5000));
            sender = peer.nextPendingConnection();
        } else {
            dialled.connectToHost(QHostAddress::LocalHost, quint16(In().port.toUShort()));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return station->Link().Connections() == 1 && sender->state() == QAbstractSocket::ConnectedState; },
            5000));
        const QByteArray sent = Pattern(70000, 9);
        ASSERT_TRUE(SendAndAwaitAck(sender->socketDescriptor(), sent));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fields.TotalRecieveCount == sent.size(); }, 15000));
        const QString file = fields.CurrentFilename;
        ASSERT_EQ(ReadFile(file), QByteArray()) << "written before the end";
        if (c.reset) {
            const linger abortive{1, 0};
            ASSERT_EQ(::setsockopt(static_cast<int>(sender->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                                   sizeof abortive),
                      0);
            sender->abort();
        } else {
            sender->disconnectFromHost();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Connections() == 0; }, 5000));
        // No event loop since the end was handled, and the flush is ten minutes away.
        EXPECT_EQ(ReadFile(file), sent);
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
        SetActive(false);
        station.reset();
        ResetCaptureState();
        QueueReset();
        fields = TVantrelFields();
    }
}
