#include "TLink.h"
#include "WindowFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "TSiteLock.h"

#include "support/LockHolderProcess.h"
#include "support/LoopbackPeers.h"

namespace {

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
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "abcd", "-t", "0.5"});
    ::testing::internal::CaptureStderr();
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    const QString stderrText = QString::fromStdString(::testing::internal::GetCapturedStderr());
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
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::TakenByOther);
    EXPECT_EQ(probe.OwnerPid(), QCoreApplication::applicationPid());
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_EQ(ReadFile(w.CurrentFilename), QByteArray("after")); // written before the lock was let go
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::Held);
}

TEST_F(Window, SiteLock_ClientDoesNotConnectWhileRefusedNotEvenByTheWatchdog) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(QDir().mkpath(capture));
    TLockHolderProcess other(capture + QStringLiteral("abcd.lock"));
    ASSERT_TRUE(other.Holding());
    TfVantrel& w = Start(
        {"-i", "127.0.0.1", "-p", QString::number(peer.serverPort()), "-d", capture, "-s", "abcd", "-t", "0.5", "+a"});
    EXPECT_TRUE(w.cbACTIVE->isChecked());
    // The auto start runs the start twice; the refusal is still said once.
    EXPECT_EQ(Count(Refusal(QStringLiteral("abcd"), capture, other.Pid(), QStringLiteral("0.5"))), 1);
    QTest::qWait(2500); // the watchdog would restart a silent link every 0.5 s
    EXPECT_FALSE(peer.hasPendingConnections());
    EXPECT_EQ(w.RestartCount, 0);
    EXPECT_EQ(Count(QStringLiteral("Start TCP Client")), 0);

    other.End();
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, 10000));
    EXPECT_EQ(Count(QStringLiteral("Start TCP Client")), 1);
}

TEST_F(Window, SiteLock_OtherSitesInTheSameFolderCaptureAsUsualAndExitLetsGo) {
    ASSERT_TRUE(QDir().mkpath(capture));
    TLockHolderProcess other(capture + QStringLiteral("wxyz.lock"));
    ASSERT_TRUE(other.Holding());
    TfVantrel& w = Start({"-server", "-p", QString::number(FreePort()), "-d", capture, "-s", "abcd"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_TRUE(w.Station().Link().Active());
    EXPECT_TRUE(LogLines().filter(QStringLiteral("?Site ")).isEmpty());
    TSiteLock probe;
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::TakenByOther);
    window.reset(); // exit while capturing lets go of the site
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::Held);
}

TEST_F(Window, SiteLock_LockFollowsASiteChangeWhileCapturingAndStopsTheLinkWhereTheSiteIsTaken) {
    ASSERT_TRUE(QDir().mkpath(capture));
    TLockHolderProcess other(capture + QStringLiteral("wxyz.lock"));
    ASSERT_TRUE(other.Holding());
    TfVantrel& w = Start({"-server", "-p", QString::number(FreePort()), "-d", capture, "-s", "abcd", "-t", "0.5"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active());
    TSiteLock abcd, efgh;
    EXPECT_EQ(abcd.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::TakenByOther);

    w.eStationName->setText(QStringLiteral("efgh")); // captured chunks are now named after efgh
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return abcd.Acquire(capture + QStringLiteral("abcd.lock")) == TSiteLock::TStatus::Held; }, 10000));
    EXPECT_EQ(efgh.Acquire(capture + QStringLiteral("efgh.lock")), TSiteLock::TStatus::TakenByOther);
    EXPECT_TRUE(w.Station().Link().Active()); // moving the lock does not disturb the link

    w.eStationName->setText(QStringLiteral("WXYZ"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Station().Link().Active(); }, 10000));
    EXPECT_TRUE(w.cbACTIVE->isChecked());
    EXPECT_EQ(Count(Refusal(QStringLiteral("wxyz"), capture, other.Pid(), QStringLiteral("0.5"))), 1);
    EXPECT_EQ(efgh.Acquire(capture + QStringLiteral("efgh.lock")), TSiteLock::TStatus::Held);
}

TEST_F(Window, SiteLock_FolderThatCannotBeMadeIsReportedCaptureGoesOnAndTheLockIsTakenOnceItCanBe) {
    const QString notAFolder = home.path() + QStringLiteral("/plain-file");
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    TfVantrel& w = Start({"-server", "-p", QString::number(FreePort()), "-d", notAFolder, "-s", "abcd"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_TRUE(w.Station().Link().Active());
    const QString reported = QStringLiteral("?Site abcd in ") + notAFolder +
                             QStringLiteral("/ is not locked: Cannot create folder ") + notAFolder +
                             QStringLiteral("/: ") + notAFolder +
                             QStringLiteral(" is not a folder; received bytes are held until the folder can be made, "
                                            "trying again");
    EXPECT_EQ(Count(reported), 1) << LogLines().join(QLatin1Char('\n')).toStdString();

    // The status tick tries again, quietly while the cause stays, and takes the lock once the folder can be made.
    QTest::qWait(1200);
    EXPECT_EQ(Count(reported), 1);
    ASSERT_TRUE(QFile::remove(notAFolder));
    const QString lockFile = notAFolder + QStringLiteral("/abcd.lock");
    const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(lockFile) == ownPid; }, 5000));
    TSiteLock other;
    EXPECT_EQ(other.Acquire(lockFile), TSiteLock::TStatus::TakenByOther);
    EXPECT_EQ(Count(QStringLiteral("-Site abcd in ") + notAFolder + QStringLiteral("/ is locked now; capturing")), 1);
    EXPECT_TRUE(w.Station().Link().Active());
}
