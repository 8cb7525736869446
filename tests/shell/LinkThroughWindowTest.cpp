/*
 * Runs the window's client and server links against real loopback sockets and checks the captured
 * bytes, the log and the restarts. Received data is counted first, then queued, then written to
 * the capture file, so tests wait for the count and drain the queue before they read the file. The
 * watchdog tests either use a one-second time-out or move the last message back in time, and a
 * restart is carried out later by a timer on the event loop. Other tests cover refused
 * connections, ports in use, a change of type and bytes still held by the kernel at a stop.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <sys/socket.h>

#include "uUtility.h"

#include "support/LoopbackPeers.h"

TEST_F(Window, ClientMode_CapturesEveryByteFromAPeer) {
    // An IPv6 address is bracketed where a port follows it.
    const struct {
        QString address;
        // The form of the address expected in the log line for an established connection, where
        // ":" and the port follow it.
        QString shown;
        QString site;
    } cases[] = {
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("abcd")},
        {QStringLiteral("::1"), QStringLiteral("[::1]"), QStringLiteral("ipv6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QTcpServer peer;
        // Port 0 lets the system choose a free port, which is read back for the command line.
        ASSERT_TRUE(peer.listen(QHostAddress(c.address), 0));
        TfVantrel& w = Start({"-i", c.address, "-p", QString::number(peer.serverPort()), "-d", capture, "-s", c.site});
        w.cbXLog->setChecked(true);
        QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
        ASSERT_TRUE(peer.waitForNewConnection(5000));
        QTcpSocket* sender = peer.nextPendingConnection();
        // The length 5 is given because the text contains a zero byte, at which a plain C string
        // would end. With the pattern, 300005 bytes are sent, and neither the zero nor the CR LF
        // may be altered on the way to the file.
        const QByteArray sent = QByteArray("a\0b\r\n", 5) + Pattern(300000, 3);
        sender->write(sent);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == sent.size(); }, 10000));
        const QString file = w.CurrentFilename;
        EXPECT_TRUE(file.startsWith(capture + c.site));
        QTest::mouseClick(w.cbACTIVE, Qt::LeftButton); // stopping asks for an early flush
        // Received bytes pass through a queue to the file, so reading the file before the queue is
        // empty could find it short.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QueueUsed() == 0; }, 5000));
        EXPECT_EQ(ReadFile(file), sent);

        const QStringList lines = LogLines();
        const QStringList start{"Start TCP Client", "TCPClient.StartSock entered",
                                "TCPClient.StartSock: 2 set socket address and port",
                                "TCPClient.StartSock: 3 open socket",
                                "TCPClient.Connect to " + c.address + " on port " + QString::number(peer.serverPort())};
        // The five start lines must follow one another with nothing between them, so they are
        // compared as one block from the first. The ASSERT catches the -1 of a missing first line
        // before mid() uses it.
        const int at = static_cast<int>(lines.indexOf(start[0]));
        ASSERT_GE(at, 0);
        EXPECT_EQ(lines.mid(at, start.size()), start);
        // The attempt above logs the bare address, while the established connection logs the
        // bracketed form: "::1" there, "[::1]:port" here.
        EXPECT_EQ(Count(QStringLiteral("-TCPClient Socket connects to ") + c.shown + QStringLiteral(":") +
                        QString::number(peer.serverPort())),
                  1);
        // How TCP splits the 300005 bytes into reads is not fixed, so only the presence of at
        // least one chunk line can be expected.
        EXPECT_GE(
            static_cast<int>(lines.filter(QRegularExpression(QStringLiteral("^Client \\d+ characters\\.$"))).size()),
            1);
        EXPECT_EQ(Count(QStringLiteral("Disconnect TCP Client...")), 2);
        EXPECT_EQ(Count(QStringLiteral("-Socket disconnects")), 1);
        // The queue, backlog and capture state live outside the window and would outlast it. The
        // window goes first, so that it no longer uses them when they are cleared for the next
        // address.
        window.reset();
        QueueReset();
        BacklogReset();
        ResetCaptureState();
    }
}

TEST_F(Window, ClientMode_RefusedConnectionLogsTheErrno) {
    quint16 closedPort = 0;
    {
        // Listening and closing again yields a port number that nobody serves, so the connection
        // attempt is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(closedPort)});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    // 111 is ECONNREFUSED on Linux.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("-TCP Client Socket error 111")) == 1; }, 5000));
}

TEST_F(Window, ClientMode_BadPortEndsTheStartWithMessageSix) {
    TfVantrel& w = Start({"-p", "x1"});
    // The port "x1" is not a number, so the start fails before a socket opens, and the start time
    // must keep the value it had before the click.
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
    // The timer starts once the first restart has been noticed, slightly after it happened. Two
    // further one-second time-outs therefore measure a little under 2000 ms, and 1900 leaves room
    // for that.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.RestartCount >= 3; }, 15000));
    // Each restart starts the silence count afresh, so two more need two more whole time-outs.
    EXPECT_GE(sinceFirst.elapsed(), 1900);
    const QStringList restarts = LogLines().filter(QStringLiteral("? Socket unresponsive for "));
    EXPECT_EQ(restarts.size(), w.RestartCount);
    EXPECT_TRUE(restarts[0].endsWith(QStringLiteral(" seconds. Restarting...")));
    // RestartCount goes up when the watchdog fires, but the connect runs later from a timer, so
    // the connect lines have to be waited for. The first start adds one line of its own.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Count(QStringLiteral("TCPClient.Connect to 127.0.0.1 on port ") +
                         QString::number(peer.serverPort())) >= 3;
        },
        5000));
    EXPECT_EQ(w.StatRect->BrushColor(), QColor(0, 128, 0)); // just restarted: fresh again
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    // No event loop runs between the stop and this copy. The 2.5 s wait then spans two whole
    // time-outs, in which a watchdog still at work would have restarted the link.
    const qint64 restartsWhenStopped = w.RestartCount;
    QTest::qWait(2500);
    EXPECT_EQ(w.RestartCount, restartsWhenStopped);
    EXPECT_FALSE(w.Station().Link().Active());
}

TEST_F(Window, ServerMode_CapturesSeveralClientsAndLogsTheirConnections) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "srv1"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active());
    QTcpSocket a, b;
    a.connectToHost(QHostAddress::LocalHost, port);
    b.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 2; }, 5000));
    // Each write is awaited before the next, because the order of data from two connections is
    // otherwise open. The counts go 4, then 4 + 3 = 7, and the file must hold AAAA before BB and
    // the zero byte.
    a.write("AAAA");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 4; }, 5000));
    b.write("BB\0", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 7; }, 5000));
    a.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.mStatus->toPlainText().contains(QStringLiteral("TCP Server ACTIVE  1 clients.")); }, 3000));
    // Calling the timer's handler directly writes the received bytes to the file, so the test need
    // not wait for the timer.
    w.FileTimerTimer();
    EXPECT_EQ(ReadFile(w.CurrentFilename), QByteArray("AAAABB\0", 7));

    const QString log = w.mLog->toPlainText();
    EXPECT_EQ(log.count(QStringLiteral("TCPServer connects:\n  Local host: '")), 2);
    EXPECT_EQ(log.count(QStringLiteral("', address: 127.0.0.1, port: ") + QString::number(port) +
                        QStringLiteral("\n  Remote client: '")),
              2);
    // Both clients logged a connection, but only the first has left so far, hence one disconnect
    // line against two connects.
    EXPECT_EQ(log.count(QStringLiteral("Client disconnects from server socket.\nLocal host: '")), 1);
    EXPECT_EQ(log.count(QStringLiteral("\nRemote host: '")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("\n--")));

    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton); // closes b without a disconnect message
    EXPECT_EQ(w.Station().Link().Connections(), 0);
    EXPECT_EQ(w.mLog->toPlainText().count(QStringLiteral("Client disconnects from server socket.")), 1);
}

TEST_F(Window, ServerMode_PortInUseOrBadPortIsReported) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
    TfVantrel& w = Start({"-server", "-p", QString::number(other.serverPort())});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_TRUE(w.cbACTIVE->isChecked());
    EXPECT_EQ(LogLines().filter(QStringLiteral("?TCPServer.opening/closing socket: ")).size(), 1);
    // A failed start leaves the box checked, so this click unchecks it and the one after the port
    // is cleared checks it again. Three clicks thus make two starts and two error lines.
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    w.ePort->clear();
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?TCPServer.opening/closing socket: ")).size(), 2);
}

TEST_F(Window, TypeChange_StopsTheLinkOfThePreviousType) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port)});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active());
    // A key press makes the combo box emit activated, as a user's choice does; setCurrentIndex
    // would emit only the change of index.
    w.cbType->setFocus();
    QTest::keyClick(w.cbType, Qt::Key_Up); // the user picks "TCP Client"
    ASSERT_EQ(w.cbType->currentIndex(), 0);
    EXPECT_FALSE(w.Station().Link().Active());
    QTcpSocket probe; // the server of the type selected before no longer listens
    probe.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(probe.waitForConnected(2000));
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
    // The tick counts nanoseconds, so moving it back by 100 000 000 000 makes the link look silent
    // for 100 s without waiting.
    w.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    // The failing log line throws out of the status tick. The restart must be counted and its
    // timer started all the same, or a full disk or bad path would leave a dead link dead.
    EXPECT_THROW(w.UpdateStatus(), std::exception);
    EXPECT_EQ(w.RestartCount, 1);
    EXPECT_TRUE(w.Station().SocketRestart->isActive());
    // Both marks of the last message are moved up to the present, so the next tick does not see
    // the same 100 s again and restart once more.
    EXPECT_LT(SecondsSince(w.LastMessageTime), 5);
    EXPECT_LT(SecondsSinceTick(w.LastMessageTick), 5);
    w.cbLogFile->setChecked(false);
}

TEST_F(Window, Watchdog_RestartReconnectsWhenExtendedLogLinesCannotBeWritten) {
    QTcpServer peer; // accepts and never sends
    int connections = 0;
    QObject::connect(&peer, &QTcpServer::newConnection, &peer, [&] {
        while (peer.hasPendingConnections())
            peer.nextPendingConnection()->setParent(&peer);
        ++connections;
    });
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(peer.serverPort())});
    w.cbXLog->setChecked(true);
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    // The first connection must stand on both sides before the log is broken, so that a second one
    // can only come from the restart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connections == 1 && w.Station().Link().Active(); }, 5000));
    QFile blocker(home.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w.eOutPath->setText(home.filePath(QStringLiteral("blocker"))); // the log file's folder is a file
    w.cbLogFile->setChecked(true);
    // Emptied here so that the errors found at the end belong to the restart and not to the setup.
    errors.clear();
    w.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    EXPECT_THROW(w.UpdateStatus(), std::exception);
    EXPECT_EQ(w.RestartCount, 1);
    // The restart tick and the start raise their failing log lines only after the socket is open again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connections == 2 && w.Station().Link().Active(); }, 5000));
    EXPECT_FALSE(errors.isEmpty());
    w.cbLogFile->setChecked(false);
}

TEST_F(Window, AutoStart_CapturesFromASourceThatServesOneClient) {
    const QByteArray sent = Pattern(20000, 5);
    OneClientSource source(sent);
    ASSERT_NE(source.Port, 0);
    const QString port = QString::number(source.Port);
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", port, "-d", capture, "-s", "abcd", "+a"});
    // The connect line appears twice at the automatic start, yet the source may see only one
    // connection, which is checked below, since it serves a single client.
    EXPECT_EQ(Count(QStringLiteral("TCPClient.Connect to 127.0.0.1 on port ") + port), 2);
    // Waiting for "at least" and comparing for equality afterwards makes surplus bytes show up as
    // a wrong count instead of a time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount >= sent.size(); }, 10000));
    EXPECT_EQ(w.TotalRecieveCount, sent.size());
    EXPECT_EQ(source.Connections, 1);
    EXPECT_TRUE(w.Station().Link().Active());
    EXPECT_TRUE(LogLines().filter(QStringLiteral("-TCP Client Socket error")).isEmpty());
}

TEST_F(Window, ServerMode_PortTakenAtAutoStartIsListenedOnOnceFree) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = other.serverPort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-t", "1", "+a"});
    EXPECT_FALSE(w.Station().Link().Active());
    const QString retrying = QStringLiteral("?TCPServer not listening on port ") + QString::number(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !LogLines().filter(retrying).isEmpty(); }, 10000));
    QTest::qWait(2500); // two more tries fall into this wait
    EXPECT_EQ(LogLines().filter(retrying).size(), 1) << "the failure is logged once, not at every try";
    // Closing the other server frees the port; a later try then succeeds without any click.
    other.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Active(); }, 10000));
    const QStringList listening =
        LogLines().filter(QRegularExpression(QStringLiteral("^Listening on port %1 after \\d+ attempts$").arg(port)));
    EXPECT_EQ(listening.size(), 1);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // The socket keeps these four bytes until the connection is made, so no wait is needed before
    // writing.
    client.write("late");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 4; }, 5000));
    // Once the link listens, the retries must end: the extra 1.5 s would show a second "Listening"
    // line if they went on.
    QTest::qWait(1500);
    EXPECT_EQ(LogLines().filter(QStringLiteral("Listening on port ")).size(), 1);
}

TEST_F(Window, Stopping_CapturesWhatTheKernelHeldForTheLink) {
    const QByteArray sent = Pattern(40000, 9);
    {
        SCOPED_TRACE("client mode, Active unchecked");
        QTcpServer peer;
        ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
        TfVantrel& w =
            Start({"-i", "127.0.0.1", "-p", QString::number(peer.serverPort()), "-d", capture, "-s", "abcd"});
        w.cbACTIVE->setChecked(true);
        ASSERT_TRUE(peer.waitForNewConnection(5000));
        QTcpSocket* sender = peer.nextPendingConnection();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Active(); }, 5000));
        // Sending straight on the descriptor needs no event loop, so the window has had no chance
        // to read. The 40000 bytes wait in the kernel, and the stop itself has to fetch them.
        ASSERT_TRUE(SendAndAwaitAck(sender->socketDescriptor(), sent));
        w.cbACTIVE->setChecked(false); // no event loop since the bytes arrived
        // Checked without waiting, because the bytes must have been counted by the time the
        // uncheck returns. Only the file may lag behind, until the queue is empty.
        EXPECT_EQ(w.TotalRecieveCount, sent.size());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QueueUsed() == 0; }, 5000));
        EXPECT_EQ(ReadFile(w.CurrentFilename), sent);
        window.reset();
        QueueReset();
    }
    {
        SCOPED_TRACE("server mode, Exit");
        const quint16 port = FreePort();
        TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "efgh", "+a"});
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        // Both ends are awaited: the window must have accepted the client, and the client needs a
        // connected descriptor to send on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.Station().Link().Connections() == 1 && client.state() == QAbstractSocket::ConnectedState; },
            5000));
        ASSERT_TRUE(SendAndAwaitAck(client.socketDescriptor(), sent));
        w.close();
        EXPECT_EQ(w.TotalRecieveCount, sent.size());
        // Unlike the client case there is no wait for the queue here: closing the window must have
        // written the file before it returns.
        EXPECT_EQ(ReadFile(w.CurrentFilename), sent);
    }
}
