/*
 * Feeds a listening window over a loopback socket while it is hidden and then while it is
 * minimized, and compares the panel's text before, during and after.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QTcpSocket>

#include "support/LoopbackPeers.h"
#include "uUtility.h"

// Nobody looks at a hidden or minimized window: its panel is left as it was until it is shown again or asked for
// (SIGUSR1), and is current at that moment, not a status tick later.
TEST_F(Window, StatusPanel_AnUnseenWindowMakesItOnlyWhenShownOrAskedFor) {
    // Picked beforehand because the sender must know the number; with port 0 the system would
    // choose it.
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "hid1"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.mStatus->toPlainText().contains(QStringLiteral("TCP Server ACTIVE")); }, 5000));

    const struct {
        const char* how;
        void (*away)(TfVantrel&);
        void (*back)(TfVantrel&);
    } cases[] = {
        {"hidden", [](TfVantrel& v) { v.hide(); }, [](TfVantrel& v) { v.show(); }},
        {"minimized", [](TfVantrel& v) { v.showMinimized(); }, [](TfVantrel& v) { v.showNormal(); }},
    };
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 1; }, 5000));
    // Runs on across both cases, as the window's own count does: 1000 and 1500 in the first, 2500
    // and 3000 in the second.
    qint64 sent = 0;
    for (const auto& c : cases) {
        c.away(w);
        const QString before = w.mStatus->toPlainText();
        sender.write(QByteArray(1000, 'x'));
        sent += 1000;
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == sent; }, 5000)) << c.how;
        const QString received = QStringLiteral("received: ") + IntToGrouped(sent);
        // Two status ticks go by unseen.
        QTest::qWait(1200);
        EXPECT_EQ(w.mStatus->toPlainText(), before) << c.how;
        // Asking for the panel brings it up to date although the window is still out of sight.
        EXPECT_TRUE(w.StatusPanelNow().contains(received)) << c.how << ' ' << w.mStatus->toPlainText().toStdString();

        // These bytes arrive after that request, so the text it produced cannot satisfy the check
        // made once the window is back.
        sender.write(QByteArray(500, 'y'));
        sent += 500;
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == sent; }, 5000)) << c.how;
        QTest::qWait(700);
        c.back(w);
        const QString now = QStringLiteral("received: ") + IntToGrouped(sent);
        // Read without waiting: the return to view itself has to refresh the panel.
        EXPECT_TRUE(w.mStatus->toPlainText().contains(now)) << c.how << ' ' << w.mStatus->toPlainText().toStdString();
        EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("TCP Server ACTIVE  1 clients."))) << c.how;
    }
}
