#include <QTest>
#include <csignal>

#include "E2eFixture.h"

namespace {
const QString ServerDisconnect = QStringLiteral("Client disconnects from server socket.");
const QString PanelLine = QStringLiteral(" LOCAL, Runtime: ");

QStringList SiteArgs(const QString& site, const QString& folder, const QString& flushAfter) {
    return {QStringLiteral("-s"),
            site,
            QStringLiteral("-d"),
            folder,
            QStringLiteral("+l"),
            QStringLiteral("+a"),
            QStringLiteral("--flush-after"),
            flushAfter};
}
} // namespace

// A crash (an OOM kill) right after a sender closes its connection loses none of its bytes, though the flush
// would come only ten minutes later.
TEST_F(E2e, Flush_AKillRightAfterASenderClosedLosesNothing) {
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer(SiteArgs(QStringLiteral("fcls"), folder, QStringLiteral("600")));
    ASSERT_NE(port, 0) << Describe();
    const int disconnectsBefore = vantrel.CountInLog(ServerDisconnect);
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray sent = SeededBytes(100000, 41);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    sender.close();
    ASSERT_TRUE(WaitUntil([&] { return vantrel.CountInLog(ServerDisconnect) > disconnectsBefore; })) << Describe();
    // The panel is printed by the event loop once it is done with the end of the connection, so the kill comes
    // after that and nothing later.
    const qsizetype before = vantrel.Stdout().size();
    vantrel.Signal(SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return vantrel.Stdout().indexOf(PanelLine, before) >= 0; })) << Describe();
    vantrel.Signal(SIGKILL);
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}

// With --flush-after 1, a crash two seconds after the last byte of a connection that stays open loses nothing.
TEST_F(E2e, Flush_WithFlushAfterOneAKillTwoSecondsAfterTheLastByteLosesNothing) {
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer(SiteArgs(QStringLiteral("fopn"), folder, QStringLiteral("1")));
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray sent = SeededBytes(100000, 42);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    QTest::qWait(2000);
    ASSERT_EQ(sender.state(), QAbstractSocket::ConnectedState) << Describe();
    vantrel.Signal(SIGKILL);
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}
