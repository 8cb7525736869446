#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "uUtility.h"

#include "support/LoopbackPeers.h"

TEST_F(Window, ClientMode_CapturesEveryByteFromAPeer) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(peer.serverPort()), "-d", capture, "-s", "abcd"});
    w.cbXLog->setChecked(true);
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(peer.waitForNewConnection(5000));
    QTcpSocket* sender = peer.nextPendingConnection();
    const QByteArray sent = QByteArray("a\0b\r\n", 5) + Pattern(300000, 3);
    sender->write(sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == sent.size(); }, 10000));
    const QString file = w.CurrentFilename;
    EXPECT_TRUE(file.startsWith(capture + QStringLiteral("abcd")));
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton); // stopping asks for an early flush
    ASSERT_TRUE(QTest::qWaitFor([&] { return QueueUsed() == 0; }, 5000));
    EXPECT_EQ(ReadFile(file), sent);

    const QStringList lines = LogLines();
    const QStringList start{"Start TCP Client", "TCPClient.StartSock entered",
                            "TCPClient.StartSock: 2 set socket address and port", "TCPClient.StartSock: 3 open socket",
                            "TCPClient.Connect to 127.0.0.1 on port " + QString::number(peer.serverPort())};
    const int at = static_cast<int>(lines.indexOf(start[0]));
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.mid(at, start.size()), start);
    EXPECT_EQ(Count(QStringLiteral("-TCPClient Socket connects to 127.0.0.1:") + QString::number(peer.serverPort())),
              1);
    EXPECT_GE(static_cast<int>(lines.filter(QRegularExpression(QStringLiteral("^Client \\d+ characters\\.$"))).size()),
              1);
    EXPECT_EQ(Count(QStringLiteral("Disconnect TCP Client...")), 2);
    EXPECT_EQ(Count(QStringLiteral("-Socket disconnects")), 1);
}

TEST_F(Window, ClientMode_RefusedConnectionLogsTheErrno) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(closedPort)});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("-TCP Client Socket error 111")) == 1; }, 5000));
}

TEST_F(Window, ClientMode_BadPortEndsTheStartWithMessageSix) {
    TfVantrel& w = Start({"-p", "x1"});
    const double before = w.SocketStartTime;
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?TCPClient.StartSock: 6 general exception opening socket: ")).size(),
              1);
    EXPECT_EQ(w.SocketStartTime, before);
}

TEST_F(Window, ClientMode_WatchdogRestartsASilentLinkOncePerPeriod) {
    QTcpServer peer; // accepts and never sends
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(peer.serverPort()), "-t", "1"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.RestartCount >= 1; }, 15000));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.RestartCount >= 3; }, 15000));
    // Each restart starts the silence count afresh, so two more need two more whole time-outs.
    EXPECT_GE(sinceFirst.elapsed(), 1900);
    const QStringList restarts = LogLines().filter(QStringLiteral("? Socket unresponsive for "));
    EXPECT_EQ(restarts.size(), w.RestartCount);
    EXPECT_TRUE(restarts[0].endsWith(QStringLiteral(" seconds. Restarting...")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Count(QStringLiteral("TCPClient.Connect to 127.0.0.1 on port ") +
                         QString::number(peer.serverPort())) >= 3;
        },
        5000));
    EXPECT_EQ(w.StatRect->BrushColor(), QColor(0, 128, 0)); // just restarted: fresh again
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    const qint64 restartsWhenStopped = w.RestartCount;
    QTest::qWait(2500);
    EXPECT_EQ(w.RestartCount, restartsWhenStopped);
    EXPECT_FALSE(w.Sock->Active());
}

TEST_F(Window, ServerMode_CapturesSeveralClientsAndLogsTheirConnections) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "srv1"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.ServSocket->Active());
    QTcpSocket a, b;
    a.connectToHost(QHostAddress::LocalHost, port);
    b.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ServSocket->ActiveConnections() == 2; }, 5000));
    a.write("AAAA");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 4; }, 5000));
    b.write("BB\0", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 7; }, 5000));
    a.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ServSocket->ActiveConnections() == 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.mStatus->toPlainText().contains(QStringLiteral("TCP Server ACTIVE  1 clients.")); }, 3000));
    w.FileTimerTimer();
    EXPECT_EQ(ReadFile(w.CurrentFilename), QByteArray("AAAABB\0", 7));

    const QString log = w.mLog->toPlainText();
    EXPECT_EQ(log.count(QStringLiteral("TCPServer connects:\n  Local host: '")), 2);
    EXPECT_EQ(log.count(QStringLiteral("', address: 127.0.0.1, port: ") + QString::number(port) +
                        QStringLiteral("\n  Remote client: '")),
              2);
    EXPECT_EQ(log.count(QStringLiteral("Client disconnects from server socket.\nLocal host: '")), 1);
    EXPECT_EQ(log.count(QStringLiteral("\nRemote host: '")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("\n--")));

    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton); // closes b without a disconnect message
    EXPECT_EQ(w.ServSocket->ActiveConnections(), 0);
    EXPECT_EQ(w.mLog->toPlainText().count(QStringLiteral("Client disconnects from server socket.")), 1);
}

TEST_F(Window, ServerMode_PortInUseOrBadPortIsReported) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
    TfVantrel& w = Start({"-server", "-p", QString::number(other.serverPort())});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_FALSE(w.ServSocket->Active());
    EXPECT_TRUE(w.cbACTIVE->isChecked());
    EXPECT_EQ(LogLines().filter(QStringLiteral("?TCPServer.opening/closing socket: ")).size(), 1);
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    w.ePort->clear();
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?TCPServer.opening/closing socket: ")).size(), 2);
}

TEST_F(Window, ServerMode_WatchdogLogsWhenTheStreamStopsAndResumes) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-t", "1"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return LogLines().filter(QStringLiteral("? Remote has failed to send data for ")).size() == 1; }, 10000));
    QTcpSocket a;
    a.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return LogLines().filter(QStringLiteral("? Remote starts sending data after offline ")).size() == 1; },
        10000));
}

TEST_F(Window, ClientStart_WritesWhatIsStillQueuedBeforeEmptyingTheQueue) {
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(FreePort()), "-d", capture, "-s", "abcd"});
    w.RecieveToQue(QByteArray("server\0stream", 13));
    const QString file = w.CurrentFilename;
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_EQ(QueueUsed(), 0);
    EXPECT_EQ(ReadFile(file), QByteArray("server\0stream", 13));
}

TEST_F(Window, TypeChange_StopsTheLinkOfThePreviousType) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port)});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.ServSocket->Active());
    w.cbType->setFocus();
    QTest::keyClick(w.cbType, Qt::Key_Up); // the user picks "TCP Client"
    ASSERT_EQ(w.cbType->currentIndex(), 0);
    EXPECT_FALSE(w.ServSocket->Active());
    EXPECT_FALSE(w.cbACTIVE->isChecked());
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 1);
}

TEST_F(Window, Watchdog_RestartsEvenWhenItsLogLineCannotBeWritten) {
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(FreePort())});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    QFile blocker(home.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w.eOutPath->setText(home.filePath(QStringLiteral("blocker"))); // the log file's folder is a file
    w.cbLogFile->setChecked(true);
    w.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    EXPECT_THROW(w.UpdateStatus(), std::exception);
    EXPECT_EQ(w.RestartCount, 1);
    EXPECT_TRUE(w.SocketRestart->isActive());
    EXPECT_LT(SecondsSince(w.LastMessageTime), 5);
    EXPECT_LT(SecondsSinceTick(w.LastMessageTick), 5);
    w.cbLogFile->setChecked(false);
}

TEST_F(Window, Watchdog_RestartDueWhenTheUserStopsDoesNotStartTheLinkAgain) {
    const QString port = QString::number(FreePort());
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", port});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    const QString connectTo = QStringLiteral("TCPClient.Connect to 127.0.0.1 on port ") + port;
    ASSERT_EQ(Count(connectTo), 1);
    w.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    w.UpdateStatus();
    ASSERT_TRUE(w.SocketRestart->isActive());
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    QTest::qWait(400); // well past the restart's 100 ms
    EXPECT_EQ(Count(connectTo), 1);
    EXPECT_FALSE(w.SocketRestart->isActive());
}
