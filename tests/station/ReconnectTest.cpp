#include "StationFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "support/LoopbackPeers.h"

// A refused client with a cap waits, and the time-out's restart leaves the wait alone; without a cap the
// time-out's restart is the retry, as ever. Switching the link off ends a pending wait.
TEST_F(Station, Reconnect_RefusedClientWaitsOnlyWithACapAndTheWatchdogHoldsOff) {
    struct Case {
        QString maxBackoff;
        bool waits;
    };
    const Case cases[] = {{QStringLiteral("4"), true}, {QString(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBackoff.toStdString());
        log.Lines.clear();
        fields.RestartCount = 0;
        In().type = int(TLinkType::TcpClient);
        In().port = QString::number(FreePort());
        In().timeout = QStringLiteral("1");
        In().maxBackoff = c.maxBackoff;
        Make();
        SetActive(true);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return log.Matching(QStringLiteral("-TCP Client Socket error 111")).size() == 1; }, 5000));
        EXPECT_EQ(station->Reconnect()->Pending(), c.waits);
        fields.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
        station->Watch(In(), LatencySeconds(fields, TickNow()));
        EXPECT_EQ(fields.RestartCount, c.waits ? 0 : 1);
        EXPECT_EQ(station->SocketRestart->isActive(), !c.waits);
        SetActive(false);
        EXPECT_FALSE(station->Reconnect()->Pending());
        EXPECT_FALSE(station->SocketRestart->isActive());
        station.reset();
    }
}

// The station's own close (the time-out's restart) is no failure; the peer's close is.
TEST_F(Station, Reconnect_OnlyThePeersCloseArmsAWait) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    In().type = int(TLinkType::TcpClient);
    In().port = QString::number(peer.serverPort());
    In().timeout = QStringLiteral("1");
    In().maxBackoff = QStringLiteral("30");
    Make();
    SetActive(true);
    const auto accepted = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return station->Link().Active() && peer.hasPendingConnections(); }, 5000));
        return peer.nextPendingConnection(); // owned by the server
    };
    QTcpSocket* first = accepted();
    ASSERT_NE(first, nullptr);

    fields.LastMessageTick = TickNow() - 100'000'000'000; // 100 s without data
    station->Watch(In(), LatencySeconds(fields, TickNow()));
    ASSERT_EQ(fields.RestartCount, 1);
    EXPECT_FALSE(station->Link().Active());
    EXPECT_FALSE(station->Reconnect()->Pending());

    QTcpSocket* second = accepted();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(station->Reconnect()->Pending());
    second->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station->Reconnect()->Pending(); }, 5000));
    EXPECT_EQ(log.Matching(QStringLiteral("? Link failed (the peer closed the connection); next attempt in ")).size(),
              1);
    SetActive(false);
    EXPECT_FALSE(station->Reconnect()->Pending());
}
