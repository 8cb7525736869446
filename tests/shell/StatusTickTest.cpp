#include "TLink.h"
#include "WindowFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>

#include "StatusTickPlan.h"
#include "support/LoopbackPeers.h"
#include "support/TestClock.h"

// While nobody sees the panel, the status tick sleeps until something is due: the watchdog's time-out, the
// hour's end, the archive's save or a check of the site's lock. Seen again, it ticks as before at once.
TEST_F(Window, StatusTick_AnUnseenWindowSleepsUntilSomethingIsDueAndTicksAsBeforeWhenSeen) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "tick", "-t", "30"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active());
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 1; }, 5000));
    sender.write(QByteArray(100, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 100; }, 5000));

    w.hide();
    QSignalSpy ticks(w.StatusTimer, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusTimer->isActive(); }, 1000));
    EXPECT_GT(w.StatusTimer->interval(), StatusRefreshMs);
    EXPECT_LE(w.StatusTimer->interval(), UnseenStatusTickMaxMs);

    w.show();
    EXPECT_LE(w.StatusTimer->remainingTime(), StatusRefreshMs);
    ASSERT_TRUE(ticks.wait(2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusTimer->isActive(); }, 1000));
    EXPECT_EQ(w.StatusTimer->interval(), StatusRefreshMs);
}

// The server's gap messages come at the time-out and at the data's return with nobody looking, and a shorter
// time-out typed in counts at once, not after the sleep armed for the old one.
TEST_F(Window, StatusTick_AnUnseenServerStillLogsTheGapAndTheResumption) {
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "tick", "-t", "60"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 1; }, 5000));
    sender.write(QByteArray(10, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 10; }, 5000));
    w.hide();
    QSignalSpy ticks(w.StatusTimer, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(2000)); // now asleep for the 60 s time-out, or the ceiling

    w.eTimeout->setText(QStringLiteral("1"));
    const auto logged = [&](const QString& start) {
        return QTest::qWaitFor(
            [&] { return !LogLines().filter(QRegularExpression(QLatin1Char('^') + start)).isEmpty(); }, 4000);
    };
    EXPECT_TRUE(logged(QStringLiteral("\\? Remote has failed to send data for ")))
        << LogLines().join(QLatin1Char('\n')).toStdString();
    sender.write(QByteArray(10, 'y'));
    EXPECT_TRUE(logged(QStringLiteral("\\? Remote starts sending data after offline ")))
        << LogLines().join(QLatin1Char('\n')).toStdString();
}

// A client whose link gets nothing is restarted by the watchdog with nobody looking.
TEST_F(Window, StatusTick_AnUnseenClientIsStillRestartedAtTheTimeOut) {
    TfVantrel& w = Start(
        {"-client", "-i", "127.0.0.1", "-p", QString::number(FreePort()), "-d", capture, "-s", "tick", "-t", "1"});
    w.hide();
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !LogLines().filter(QRegularExpression(QStringLiteral("^\\? Socket unresponsive for "))).isEmpty();
        },
        6000))
        << LogLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(w.RestartCount, 1);
}

// The hour ends while nothing arrives and nobody looks: the tick armed for its end completes it.
TEST_F(Window, StatusTick_AnUnseenWindowCompletesAnHourWithoutAnyData) {
    TestClock clock(Utc(2026, 3, 1, 0, 59, 30)); // GPS 00:59:48
    TfVantrel& w = Start({"-server", "-p", QString::number(FreePort()), "-d", capture, "-s", "abcd", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    w.hide();
    clock.Advance(15); // GPS 01:00:03
    const QString records = capture + QStringLiteral("abcd.hours.jsonl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(records); }, 10000));
    const QJsonObject r = QJsonDocument::fromJson(ReadFile(records).split('\n').first()).object();
    EXPECT_EQ(r.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(r.value("bytes").toInteger(-1), 0);
}

// The lock is checked with nobody looking too: a lock file someone removed is made again, so a second instance
// cannot take the site while this one captures it.
TEST_F(Window, StatusTick_AnUnseenWindowNoticesItsLockFileWasRemoved) {
    TfVantrel& w = Start({"-server", "-p", QString::number(FreePort()), "-d", capture, "-s", "abcd", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    const QString lockFile = capture + QStringLiteral("abcd.lock");
    ASSERT_TRUE(QFile::exists(lockFile));
    w.hide();
    QSignalSpy ticks(w.StatusTimer, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(2000));
    ASSERT_TRUE(QFile::remove(lockFile)); // a clean-up of the folder, say
    const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(lockFile) == ownPid; }, UnseenStatusTickMaxMs + 3000));
    TSiteLock other;
    EXPECT_EQ(other.Acquire(lockFile), TSiteLock::TStatus::TakenByOther);
}
