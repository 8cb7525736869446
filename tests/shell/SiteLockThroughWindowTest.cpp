/*
 * Checks that a site in one folder is captured by one process at a time. Another process holds the
 * site's lock file before the window starts capturing; the window then has to wait, retry, and
 * begin once that process ends. Afterwards a second lock object shows that the window holds the
 * lock itself and lets go of it when capturing stops.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "TSiteLock.h"

#include "support/LockHolderProcess.h"
#include "support/LoopbackPeers.h"

namespace {

// The period is passed as text because the message shows it as it was typed, such as "0.5".
QString Refusal(const QString& site, const QString& folder, qint64 pid, const QString& period) {
    return QStringLiteral("?Site ") + site + QStringLiteral(" in ") + folder +
           QStringLiteral(" is captured by process ") + QString::number(pid) +
           QStringLiteral("; not capturing, retrying every ") + period + QStringLiteral(" s");
}

QString TakeOver(const QString& site, const QString& folder) {
    return QStringLiteral("-Site ") + site + QStringLiteral(" in ") + folder +
           QStringLiteral(" is free again; capturing");
}

} // namespace

TEST_F(Window, SiteLock_ServerWaitsWhileAnotherProcessCapturesTheSiteAndTakesOverWhenItEnds) {
    ASSERT_TRUE(QDir().mkpath(capture));
    TLockHolderProcess other(capture + QStringLiteral("abcd.lock"));
    ASSERT_TRUE(other.Holding());
    const quint16 port = FreePort();
    // The -t value also sets the retry period, so the wait of 2000 ms below spans about four
    // retries.
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "abcd", "-t", "0.5"});
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the click alone, so the refusal has to be written there during the
    // click and not at a later retry.
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    const QString stderrText = QString::fromStdString(::testing::internal::GetCapturedStderr());
    // The box stays checked while the link is down: the wish to capture is kept for the retries.
    EXPECT_TRUE(w.cbACTIVE->isChecked());
    EXPECT_FALSE(w.Station().Link().Active());
    const QString refusal = Refusal(QStringLiteral("abcd"), capture, other.Pid(), QStringLiteral("0.5"));
    EXPECT_EQ(Count(refusal), 1);
    EXPECT_TRUE(stderrText.contains(refusal + QLatin1Char('\n'))) << stderrText.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Starting TCP Server")), 0);

    QTest::qWait(2000); // several retry periods
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_EQ(Count(refusal), 1); // once per outage, not at every retry
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral("Running N,")))
        << w.mStatus->toPlainText().toStdString();

    other.End();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Active(); }, 10000));
    EXPECT_EQ(Count(TakeOver(QStringLiteral("abcd"), capture)), 1);
    EXPECT_EQ(Count(QStringLiteral("Starting TCP Server")), 1);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(sender.waitForConnected(5000));
    sender.write("after");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 5; }, 5000));

    // Now this instance is the one that keeps others out, until it stops capturing.
    TSiteLock probe;
    // The lock refuses a second holder even inside the same process, and the failed attempt yields
    // the owner's process id.
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::TakenByOther);
    EXPECT_EQ(probe.OwnerPid(), QCoreApplication::applicationPid());
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_EQ(ReadFile(w.CurrentFilename), QByteArray("after")); // written before the lock was let go
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::Held);
}
