/*
 * Exercises the per-site lock file that keeps two processes from capturing the same site in one
 * folder. A helper process holds a lock while the station starts, ticks or changes site, and the
 * tests watch the link, the log and the lock files. A lock held by another process keeps the link
 * down until a retry succeeds, whereas a folder that can't be made is only reported and capture
 * goes on. TSiteLock objects in the test itself probe whether the station holds a given lock.
 */
#include "StationFixture.h"

#include <QCoreApplication>
#include <QTcpServer>

#include "TSiteLock.h"
#include "support/LockHolderProcess.h"
#include "support/LoopbackPeers.h"

namespace {

// Builds the whole expected log line, so a test can count exact matches; period is the time-out
// setting as typed, such as 0.5.
QString Refusal(const QString& site, const QString& folder, qint64 pid, const QString& period) {
    return QStringLiteral("?Site ") + site + QStringLiteral(" in ") + folder +
           QStringLiteral(" is captured by process ") + QString::number(pid) +
           QStringLiteral("; not capturing, retrying every ") + period + QStringLiteral(" s");
}

} // namespace

TEST_F(Station, SiteLock_ClientDoesNotConnectWhileRefusedNotEvenByTheWatchdog) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(QDir().mkpath(capture));
    // Held before the station is made, so its very first start is already refused.
    TLockHolderProcess other(capture + QStringLiteral("abcd.lock"));
    ASSERT_TRUE(other.Holding());
    In().type = int(TLinkType::TcpClient);
    In().port = QString::number(peer.serverPort());
    In().timeout = QStringLiteral("0.5");
    Make();
    // The auto start runs the start twice; the refusal is still said once.
    SetActive(true);
    station->ActiveClick(In());
    EXPECT_FALSE(station->Capturing(In()));
    EXPECT_EQ(Count(Refusal(QStringLiteral("abcd"), capture, other.Pid(), QStringLiteral("0.5"))), 1);
    Ticking();
    QTest::qWait(2500); // the watchdog would restart a silent link every 0.5 s
    // The listening peer would show any connection attempt as pending, even one the log did not
    // mention.
    EXPECT_FALSE(peer.hasPendingConnections());
    EXPECT_EQ(fields.RestartCount, 0);
    EXPECT_EQ(Count(QStringLiteral("Start TCP Client")), 0);

    other.End();
    // No call restarts the station here: a retry on its own ticks has to find the lock free and
    // start the link.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, 10000));
    EXPECT_EQ(Count(QStringLiteral("Start TCP Client")), 1);
    EXPECT_TRUE(station->Capturing(In()));
}

TEST_F(Station, SiteLock_OtherSitesInTheSameFolderCaptureAsUsualAndTheEndLetsGo) {
    ASSERT_TRUE(QDir().mkpath(capture));
    TLockHolderProcess other(capture + QStringLiteral("wxyz.lock"));
    ASSERT_TRUE(other.Holding());
    In().port = QString::number(FreePort());
    Make();
    SetActive(true);
    EXPECT_TRUE(station->Link().Active());
    EXPECT_TRUE(log.Matching(QStringLiteral("?Site ")).isEmpty());
    // A second lock object is refused even inside the process that holds the lock, which is what
    // lets the test probe the station's own.
    TSiteLock probe;
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::TakenByOther);
    // As the program ends: the box goes off, then what is left is written.
    station->BeginShutdown();
    SetActive(false);
    TDeferredError deferred;
    station->Finish(deferred);
    EXPECT_NO_THROW(deferred.Rethrow());
    // The same probe, refused above, now succeeds, which shows that the lock was let go by the end
    // of the shutdown sequence.
    EXPECT_EQ(probe.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::Held);
}

TEST_F(Station, SiteLock_LockFollowsASiteChangeWhileCapturingAndStopsTheLinkWhereTheSiteIsTaken) {
    ASSERT_TRUE(QDir().mkpath(capture));
    TLockHolderProcess other(capture + QStringLiteral("wxyz.lock"));
    ASSERT_TRUE(other.Holding());
    In().port = QString::number(FreePort());
    In().timeout = QStringLiteral("0.5");
    Make();
    SetActive(true);
    ASSERT_TRUE(station->Link().Active());
    Ticking();
    // Both stay in scope to the end of the test: an Acquire that succeeds keeps the lock, while a
    // refused one can simply be tried again later.
    TSiteLock abcd, efgh;
    EXPECT_EQ(abcd.Acquire(capture + QStringLiteral("abcd.lock")), TSiteLock::TStatus::TakenByOther);

    In().site = QStringLiteral("efgh"); // captured chunks are now named after efgh
    // The tick notices the new site and moves the lock, so the old one comes free without a
    // restart.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return abcd.Acquire(capture + QStringLiteral("abcd.lock")) == TSiteLock::TStatus::Held; }, 10000));
    EXPECT_EQ(efgh.Acquire(capture + QStringLiteral("efgh.lock")), TSiteLock::TStatus::TakenByOther);
    EXPECT_TRUE(station->Link().Active()); // moving the lock does not disturb the link

    // Upper case on purpose: the site must map to the same wxyz.lock that the other process holds,
    // and the refusal names it in lower case.
    In().site = QStringLiteral("WXYZ");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !station->Link().Active(); }, 10000));
    // The box stays on although the link has stopped, so the wish to capture is kept apart from
    // whether capture is allowed.
    EXPECT_TRUE(In().active);
    EXPECT_FALSE(station->Capturing(In()));
    EXPECT_EQ(Count(Refusal(QStringLiteral("wxyz"), capture, other.Pid(), QStringLiteral("0.5"))), 1);
    // The lock on efgh is given up even though the new site was refused, so a waiting station does
    // not block a site it has left.
    EXPECT_EQ(efgh.Acquire(capture + QStringLiteral("efgh.lock")), TSiteLock::TStatus::Held);
}

TEST_F(Station, SiteLock_FolderThatCannotBeMadeIsReportedCaptureGoesOnAndTheLockIsTakenOnceItCanBe) {
    const QString notAFolder = home.path() + QStringLiteral("/plain-file");
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A path below a plain file can't be created as a folder, so the lock file has nowhere to go.
    In().folder = notAFolder + QLatin1Char('/');
    In().port = QString::number(FreePort());
    Make();
    SetActive(true);
    // Unlike a lock held by another process, this failure does not stop the link.
    EXPECT_TRUE(station->Link().Active());
    const QString reported = QStringLiteral("?Site abcd in ") + notAFolder +
                             QStringLiteral("/ is not locked: Cannot create folder ") + notAFolder +
                             QStringLiteral("/: ") + notAFolder +
                             QStringLiteral(" is not a folder; received bytes are held until the folder can be made, "
                                            "trying again");
    EXPECT_EQ(Count(reported), 1) << log.Lines.join(QLatin1Char('\n')).toStdString();

    // The status tick tries again, quietly while the cause stays, and takes the lock once the folder can be made.
    Ticking();
    // Long enough for ticks to retry; the count below stays at 1 only if the repeated failure is
    // not logged again.
    QTest::qWait(1200);
    EXPECT_EQ(Count(reported), 1);
    ASSERT_TRUE(QFile::remove(notAFolder));
    const QString lockFile = notAFolder + QStringLiteral("/abcd.lock");
    const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // The lock file's content is the holder's process id and a newline, so this waits for both the
    // folder and the lock.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(lockFile) == ownPid; }, 5000));
    TSiteLock probe;
    EXPECT_EQ(probe.Acquire(lockFile), TSiteLock::TStatus::TakenByOther);
    EXPECT_EQ(Count(QStringLiteral("-Site abcd in ") + notAFolder + QStringLiteral("/ is locked now; capturing")), 1);
    EXPECT_TRUE(station->Link().Active());
}
