/*
 * Drives THookRunner with real shell commands in a temporary folder, under a clock the test moves
 * by hand. A test adds jobs, calls Pump to start those that are due, and then runs the Qt event
 * loop until their exits are handled: a job that succeeded leaves Jobs(), one that failed stays
 * with a later due time until it is given up. Due times follow the fixture's utc, while the time
 * limit of a command runs in real milliseconds. The evidence is the log lines and the files the
 * commands write.
 */
#include <QScopeGuard>
#include <QTest>
#include <csignal>

#include "ArchiveFixture.h"
#include "THookRunner.h"
#include "support/RecordingLog.h"

// The runners' clock lambdas read utc through the fixture, so assigning to it moves the time of a
// runner that already exists.
class HookRunner : public ArchiveFolder {
protected:
    // The job is due at the present utc, so the next Pump may start it without moving the clock.
    // The id equals the hour, so tests adding several jobs pass different hours. Relative file
    // names in the commands end up in the test's folder.
    THookJob Job(const QString& hour, const QString& file = QString()) {
        THookJob job;
        job.id = hour;
        job.folder = dir.path();
        job.file = file;
        job.site = QStringLiteral("kx9_");
        job.hour = hour;
        job.bytes = 1234;
        job.sha256 = QStringLiteral("ab12");
        job.due = utc;
        return job;
    }
    // Waits by processing events, which the runner needs to notice an exit. True means only that
    // nothing runs: a failed job is still in Jobs().
    bool Idle(const THookRunner& runner, int ms = 20000) {
        return QTest::qWaitFor([&] { return runner.RunningCount() == 0; }, ms);
    }

    TDateTime utc = Gps(2026, 3, 1, 1, 0, 5);
    RecordingLog log;
};

TEST_F(HookRunner, RunsTheCommandWithTheHourInItsEnvironmentAndLogsItsOutput) {
    // The program's own settings, a caster's password among them, are no business of the hook.
    qputenv("VANTREL_NTRIP_PASSWORD", "s3cret");
    // A failed ASSERT returns early; the guard clears the variable even then, so later tests do
    // not inherit it.
    const auto unset = qScopeGuard([] { qunsetenv("VANTREL_NTRIP_PASSWORD"); });
    THookRunner runner([this] { return utc; });
    // The grep would let the password variable through, as it has the same prefix, so its absence
    // from env.txt shows that the hook never got it. The bare echo and the stderr line test the
    // log: blank lines are dropped and both streams are joined.
    runner.SetCommand(QStringLiteral("env | grep ^VANTREL_ | sort > env.txt; echo one; echo; echo two >&2"));
    runner.Add(Job(QStringLiteral("2026-03-01T00:00:00"), Path(QStringLiteral("kx9_060a_2026.cap.gz"))));
    runner.Pump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Jobs().isEmpty(); }, 20000));
    EXPECT_EQ(Read(Path(QStringLiteral("env.txt"))), "VANTREL_BYTES=1234\n"
                                                     "VANTREL_COMPLETENESS=\n"
                                                     "VANTREL_EPOCHS=\n"
                                                     "VANTREL_FILE=" +
                                                         Path(QStringLiteral("kx9_060a_2026.cap.gz")).toUtf8() +
                                                         "\n"
                                                         "VANTREL_HOUR=2026-03-01T00:00:00\n"
                                                         "VANTREL_PARTIAL=false\n"
                                                         "VANTREL_SHA256=ab12\n"
                                                         "VANTREL_SITE=kx9_\n");
    EXPECT_EQ(log.Lines,
              QStringList(QStringLiteral("Hook for kx9_060a_2026.cap.gz exited with code 0\r\n  | one\r\n  | two")));
}

TEST_F(HookRunner, FailuresAreTriedAgainAfterGrowingPauses) {
    // The pause doubles from one minute; the sixth would be 32 and is capped at 30.
    const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (int failures = 1; failures <= 8; ++failures)
        EXPECT_EQ(THookRunner::BackoffMinutes(failures), expected[failures - 1]) << failures;

    THookRunner runner([this] { return utc; });
    int saves = 0;
    runner.Changed = [&] { ++saves; };
    // Fails twice, then succeeds.
    runner.SetCommand(QStringLiteral("n=$(cat n 2>/dev/null || echo 0); n=$((n+1)); echo $n > n; echo try $n; "
                                     "[ $n -ge 3 ] || exit 7"));
    runner.Add(Job(QStringLiteral("2026-03-01T00:00:00")));
    // TDateTime counts in days, so a minute is 1/1440. The tolerance of 1e-9 used below is about
    // 0.09 milliseconds.
    const TDateTime minute = 60.0 / 86400.0;

    runner.Pump();
    ASSERT_TRUE(Idle(runner));
    ASSERT_EQ(runner.Jobs().size(), 1);
    EXPECT_EQ(runner.Jobs()[0].failures, 1);
    EXPECT_NEAR(runner.Jobs()[0].due, utc + minute, 1e-9);
    EXPECT_EQ(log.Lines.last(),
              QStringLiteral("?Hook for hour 2026-03-01T00:00:00 (no file) exited with code 7; attempt "
                             "1 failed, next try in 1 minute\r\n  | try 1"));

    utc += minute - 1.0 / 86400.0; // a second early: not yet
    runner.Pump();
    EXPECT_EQ(runner.RunningCount(), 0);
    // Now exactly the due time, which already counts as due.
    utc += 1.0 / 86400.0;
    runner.Pump();
    EXPECT_EQ(runner.RunningCount(), 1);
    ASSERT_TRUE(Idle(runner));
    EXPECT_EQ(runner.Jobs()[0].failures, 2);
    // The second pause runs from this failure, not from when the job was added.
    EXPECT_NEAR(runner.Jobs()[0].due, utc + 2 * minute, 1e-9);
    EXPECT_TRUE(log.Lines.last().contains(QStringLiteral("attempt 2 failed, next try in 2 minutes")));

    utc += 2 * minute;
    runner.Pump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Jobs().isEmpty(); }, 20000));
    EXPECT_EQ(Read(Path(QStringLiteral("n"))), QByteArray("3\n"));
    EXPECT_EQ(log.Lines.last(),
              QStringLiteral("Hook for hour 2026-03-01T00:00:00 (no file) exited with code 0\r\n  | try 3"));
    EXPECT_GE(saves, 4); // added, two failures, success
}

TEST_F(HookRunner, AtMostThreeRunAtOnceAndTheRestFollow) {
    THookRunner runner([this] { return utc; });
    // Each command leaves a file named after its hour and then blocks until "go" exists, so the
    // running ones hold their places while they are counted.
    runner.SetCommand(QStringLiteral("touch started_$VANTREL_HOUR; while [ ! -e go ]; do sleep 0.05; done"));
    for (int i = 0; i < 5; ++i)
        runner.Add(Job(QString::number(i)));
    runner.Pump();
    EXPECT_EQ(runner.RunningCount(), 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDir(dir.path()).entryList({QStringLiteral("started_*")}, QDir::Files).size() == 3; }, 20000));
    // A further Pump with all places taken must not start a fourth.
    runner.Pump();
    EXPECT_EQ(runner.RunningCount(), 3);
    Write(Path(QStringLiteral("go")), "");
    // No Pump is called from here on: the runner itself has to start the last two as places become
    // free.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Jobs().isEmpty(); }, 20000));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("started_*")}, QDir::Files).size(), 5);
}

TEST_F(HookRunner, OverTheTimeLimitTheWholeGroupIsEndedAndItCountsAsFailed) {
    THookRunner runner([this] { return utc; });
    runner.SetTimeoutMs(300);
    // The shell puts its sleep in the background and notes the pid. Ending the shell alone would
    // leave that sleep running for two minutes, which the check on the child would catch.
    runner.SetCommand(QStringLiteral("sleep 120 & echo $! > child; echo waiting; wait"));
    runner.Add(Job(QStringLiteral("2026-03-01T00:00:00")));
    runner.Pump();
    ASSERT_TRUE(Idle(runner));
    ASSERT_EQ(runner.Jobs().size(), 1);
    EXPECT_EQ(runner.Jobs()[0].failures, 1);
    EXPECT_EQ(log.Lines.last(),
              QStringLiteral("?Hook for hour 2026-03-01T00:00:00 (no file) ran longer than 0.3 seconds "
                             "and was ended; attempt 1 failed, next try in 1 minute\r\n  | waiting"));
    // The command's own child went with it (gone, or a zombie nobody has reaped yet).
    const QByteArray child = Read(Path(QStringLiteral("child"))).trimmed();
    ASSERT_FALSE(child.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The state letter follows the command name in brackets, as in "(sleep) Z". Read
            // returns nothing once the process is gone.
            const QByteArray stat =
                Read(QStringLiteral("/proc/") + QString::fromLatin1(child) + QStringLiteral("/stat"));
            return stat.isEmpty() || stat.contains(") Z ");
        },
        20000));
}

TEST_F(HookRunner, ShutdownEndsRunningCommandsAndKeepsTheirJobsAsTheyWere) {
    THookRunner runner([this] { return utc; });
    runner.SetCommand(QStringLiteral("sleep 120"));
    runner.Add(Job(QStringLiteral("a")));
    runner.Pump();
    ASSERT_EQ(runner.RunningCount(), 1);
    runner.Shutdown();
    // Checked without running the event loop, so Shutdown must have ended the command before it
    // returned. The end it forced is not counted as a failure.
    EXPECT_EQ(runner.RunningCount(), 0);
    ASSERT_EQ(runner.Jobs().size(), 1);
    EXPECT_EQ(runner.Jobs()[0].failures, 0);
    runner.Pump(); // nothing starts once shut down
    EXPECT_EQ(runner.RunningCount(), 0);
}

TEST_F(HookRunner, WithoutACommandNothingRunsAndTheJobsWaitingAreDropped) {
    THookRunner runner([this] { return utc; });
    int saves = 0;
    runner.Changed = [&] { ++saves; };
    THookJob job = Job(QStringLiteral("2026-03-01T00:00:00"));
    job.failures = 2;
    job.failingSince = utc - 0.5;
    runner.Add(job);
    // A job goes through the state file as it is.
    const THookJob back = THookJob::FromJson(runner.Jobs()[0].ToJson());
    EXPECT_EQ(back.ToJson(), runner.Jobs()[0].ToJson());
    EXPECT_DOUBLE_EQ(back.failingSince, job.failingSince);

    // Adding the job may have reported a change already; from here only the drop is counted.
    saves = 0;
    // A command of nothing but spaces counts as none.
    runner.SetCommand(QStringLiteral("  "));
    runner.Pump();
    EXPECT_EQ(runner.RunningCount(), 0);
    EXPECT_TRUE(runner.Jobs().isEmpty());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(log.Matching(QStringLiteral("?Hook for")),
              QStringList(QStringLiteral("?Hook for hour 2026-03-01T00:00:00 (no file) dropped: no command is set")));
}

TEST_F(HookRunner, AHookFailingForADayIsGivenUpAndNoLongerKept) {
    THookRunner runner([this] { return utc; });
    QList<std::pair<QString, bool>> failed;
    runner.Failed = [&](const QString& message, bool givenUp) { failed.append({message, givenUp}); };
    runner.SetCommand(QStringLiteral("echo no; exit 3"));
    runner.Add(Job(QStringLiteral("2026-03-01T00:00:00"), Path(QStringLiteral("kx9_060a_2026.cap"))));
    const TDateTime firstTry = utc;
    TDateTime lastTry = utc;
    TDateTime beforeLast = utc;
    // With pauses of 1, 2, 4, 8 and 16 minutes the sixth attempt comes at minute 31, then one
    // every 30 minutes. The 52nd is at minute 1411, still within the day, and the 53rd at 1441 is
    // the last. The bound of 200 only stops the loop if the job is never given up.
    for (int attempt = 0; attempt < 200 && !runner.Jobs().isEmpty(); ++attempt) {
        // Jumps straight to the due time, so a day of retries takes only as long as the commands
        // themselves.
        utc = runner.Jobs()[0].due;
        beforeLast = lastTry;
        lastTry = utc;
        runner.Pump();
        ASSERT_TRUE(Idle(runner));
    }
    ASSERT_TRUE(runner.Jobs().isEmpty());
    EXPECT_GE(lastTry - firstTry, 1.0);
    // The attempt before the last lay within the day, so the job was not kept longer than needed.
    EXPECT_LT(beforeLast - firstTry, 1.0);
    const QStringList givenUp =
        log.Matching(QStringLiteral("?Hook for kx9_060a_2026.cap exited with code 3; given up"));
    ASSERT_EQ(givenUp.size(), 1);
    EXPECT_TRUE(givenUp[0].contains(QStringLiteral(" failed attempts, failing since 2026-03-01T01:00:05.000Z: its "
                                                   "file is no longer kept for it\r\n  | no")))
        << givenUp[0].toStdString();
    // Every failed run is told, and only the last as given up, with the line the log got.
    ASSERT_GE(failed.size(), 2);
    for (qsizetype i = 0; i + 1 < failed.size(); ++i)
        EXPECT_FALSE(failed[i].second) << failed[i].first.toStdString();
    EXPECT_EQ(failed.back(), std::make_pair(givenUp[0], true));
}

TEST_F(HookRunner, TheContentsEpochsAndCompletenessReachTheCommandAlsoFromAJobKeptAcrossARestart) {
    THookJob job = Job(QStringLiteral("2026-03-01T00:00:00"));
    job.epochs = QStringLiteral("3598");
    // Held as text, so the digits reach the command without being parsed and printed again.
    job.completeness = QStringLiteral("0.9994444444444445");
    const THookJob kept = THookJob::FromJson(job.ToJson());
    THookRunner runner([this] { return utc; });
    runner.SetCommand(QStringLiteral("echo \"$VANTREL_EPOCHS $VANTREL_COMPLETENESS\" > content.txt"));
    runner.Add(kept);
    runner.Pump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Jobs().isEmpty(); }, 20000));
    EXPECT_EQ(Read(Path(QStringLiteral("content.txt"))), "3598 0.9994444444444445\n");
}
