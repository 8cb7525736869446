#include "TLink.h"
#include "TReconnectTimer.h"
#include "WindowFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "TReconnectTimer.h"
#include "support/LoopbackPeers.h"

// A refused client with a cap waits, and the time-out's restart leaves the wait alone; without a cap the
// time-out's restart is the retry, as ever. Switching the link off ends a pending wait.
TEST_F(Window, Reconnect_RefusedClientWaitsOnlyWithACapAndTheWatchdogHoldsOff) {
    struct Case {
        QStringList options;
        bool waits;
    };
    const Case cases[] = {{{"--max-backoff", "4"}, true}, {{}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        TfVantrel& w = Start(QStringList{"-i", "127.0.0.1", "-p", QString::number(FreePort()), "-t", "1"} + c.options);
        QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return LogLines().filter(QStringLiteral("-TCP Client Socket error 111")).size() == 1; }, 5000));
        EXPECT_EQ(w.Station().Reconnect()->Pending(), c.waits);
        w.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
        w.UpdateStatus();
        EXPECT_EQ(w.RestartCount, c.waits ? 0 : 1);
        EXPECT_EQ(w.Station().SocketRestart->isActive(), !c.waits);
        QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
        EXPECT_FALSE(w.Station().Reconnect()->Pending());
        EXPECT_FALSE(w.Station().SocketRestart->isActive());
        window.reset();
        QFile::remove(iniPath); // the next case starts without the cap this one stored
    }
}

// The program's own close (the time-out's restart) is no failure; the peer's close is.
TEST_F(Window, Reconnect_OnlyThePeersCloseArmsAWait) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    TfVantrel& w =
        Start({"-i", "127.0.0.1", "-p", QString::number(peer.serverPort()), "-t", "1", "--max-backoff", "30"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    const auto accepted = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Active() && peer.hasPendingConnections(); }, 5000));
        return peer.nextPendingConnection(); // owned by the server
    };
    QTcpSocket* first = accepted();
    ASSERT_NE(first, nullptr);

    w.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    w.UpdateStatus();
    ASSERT_EQ(w.RestartCount, 1);
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_FALSE(w.Station().Reconnect()->Pending());

    QTcpSocket* second = accepted();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(w.Station().Reconnect()->Pending());
    second->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Reconnect()->Pending(); }, 5000));
    EXPECT_EQ(
        LogLines().filter(QStringLiteral("? Link failed (the peer closed the connection); next attempt in ")).size(),
        1);
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_FALSE(w.Station().Reconnect()->Pending());
}
