/*
 * Checks that capture names, log stamps and both watchdogs keep working when summer time begins or
 * ends or the wall clock is set. Each test sets the zone and a test clock before Start, so the
 * window takes its start time from that clock. Advance lets time pass, while StepWall moves only
 * the wall clock; ages must follow the first, names and stamps both.
 */
#include "WindowFixture.h"

#include "support/LoopbackPeers.h"
#include "support/TestClock.h"

// Berlin enters summer time at 01:00 UTC on 31 March 2024 and leaves it at 01:00 UTC on 27 October 2024
// (day 301 of the year).

TEST_F(Window, ClockChange_CaptureNamesAndLogStampsFollowUtcAcrossTheEndOfSummerTime) {
    ZoneScope zone("Europe/Berlin");
    TestClock clock(Utc(2024, 10, 27, 0, 30));
    TfVantrel& w = Start({"-server", "-d", capture, "-s", "abcd"});
    w.RecieveToQue("a");
    // Local time reads 02:30 here and at the start, so names built from local hours would put "a"
    // and "b" in one file.
    clock.Advance(3600); // 01:30 UTC, 02:30 winter time
    w.RecieveToQue("b");
    clock.Advance(3600);
    w.RecieveToQue("c");
    clock.StepWall(-2 * 3600); // a clock daemon sets the clock back to 00:30 UTC
    // Back in hour a, so the byte is appended to the first file, giving "ad", instead of replacing
    // it.
    w.RecieveToQue("d");
    w.Log(QStringLiteral("stamp"));
    // Called by hand so that the queued bytes are in their files before these are read.
    w.FileTimerTimer();
    EXPECT_EQ(ReadFile(capture + QStringLiteral("abcd301a_2024.cap")), QByteArray("ad"));
    EXPECT_EQ(ReadFile(capture + QStringLiteral("abcd301b_2024.cap")), QByteArray("b"));
    EXPECT_EQ(ReadFile(capture + QStringLiteral("abcd301c_2024.cap")), QByteArray("c"));
    EXPECT_EQ(w.mLog->toPlainText().split(QLatin1Char('\n')).last(),
              DateTimeText(EncodeDateTime(2024, 10, 27, 0, 30, 18)) + QStringLiteral(" GPS  stamp"));
}

TEST_F(Window, ClockChange_ServerSeesNoGapWhenSummerTimeBeginsOrTheClockSteps) {
    ZoneScope zone("Europe/Berlin");
    TestClock clock(Utc(2024, 3, 31, 0, 59, 50));
    TfVantrel& w = Start({"-server", "-t", "20"});
    w.RecieveToQue("a");
    w.UpdateStatus();
    clock.Advance(15); // 01:00:05 UTC, 03:00:05 summer time
    w.UpdateStatus();
    w.RecieveToQue("b");
    // The wall clock gains an hour that did not pass. The panel's times move with it, but the
    // latency stays at 5 s and the run time at 15 + 5 = 20 s.
    clock.StepWall(3600);
    clock.Advance(5);
    w.UpdateStatus();
    EXPECT_TRUE(LogLines().filter(QStringLiteral("? Remote")).isEmpty()) << LogLines().join('\n').toStdString();
    const QStringList panel = w.mStatus->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(panel.size(), 3);
    EXPECT_TRUE(panel[0].startsWith(DateTimeText(EncodeDateTime(2024, 3, 31, 4, 0, 10)) + QStringLiteral(" LOCAL")));
    EXPECT_TRUE(panel[1].startsWith(DateTimeText(EncodeDateTime(2024, 3, 31, 2, 0, 10)) + QStringLiteral(" UTC")));
    EXPECT_TRUE(panel[1].contains(QStringLiteral(", latency: 5.0 sec,"))) << panel[1].toStdString();
    EXPECT_TRUE(panel[2].startsWith(DateTimeText(EncodeDateTime(2024, 3, 31, 2, 0, 28)) + QStringLiteral(" GPS")));
    EXPECT_TRUE(panel[0].endsWith(QStringLiteral("Runtime:  20 seconds"))) << panel[0].toStdString();

    // 5 + 20 = 25 s since "b", past the time-out of 20, which shows that the watchdog was quiet
    // above but not disabled.
    clock.Advance(20);
    w.UpdateStatus();
    EXPECT_EQ(LogLines().filter(QStringLiteral("? Remote")),
              QStringList(QStringLiteral("? Remote has failed to send data for 25.0 seconds.")));
}

TEST_F(Window, ClockChange_ClientWatchdogStillRestartsWhenSummerTimeEndsOrTheClockGoesBack) {
    ZoneScope zone("Europe/Berlin");
    TestClock clock(Utc(2024, 10, 27, 0, 59, 50));
    TfVantrel& w = Start({"-i", "127.0.0.1", "-p", QString::number(FreePort()), "-t", "20"});
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    clock.Advance(25); // 01:00:15 UTC, 02:00:15 winter time, and no data for 25 s
    w.UpdateStatus();
    EXPECT_EQ(w.RestartCount, 1);
    EXPECT_EQ(Count(QStringLiteral("? Socket unresponsive for 25.0 seconds. Restarting...")), 1);
    // An age taken from the wall clock would now be negative for about an hour and hold back the
    // restart that is due after 21 s.
    clock.StepWall(-3600);
    clock.Advance(21);
    w.UpdateStatus();
    EXPECT_EQ(w.RestartCount, 2);
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
}
