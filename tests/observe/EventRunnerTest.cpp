/*
 * Runs real shell commands through TEventRunner and checks what reaches them, how many run
 * together and what the log says when one goes wrong. The fixture makes a temporary folder the
 * current directory, so commands leave files there under plain names and the tests read them back.
 * Commands run beside the test, so a test raises events, waits with a time limit for a file or for
 * the running count, and only then compares files and log lines.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

#include "GpsHour.h"
#include "TEventRunner.h"
#include "support/RecordingLog.h"

namespace {
// The minute is what tells one event from another in the log lines.
TDateTime When(int minute) {
    return DateTimeFromQt(QDateTime(QDate(2026, 3, 1), QTime(12, minute), Qt::UTC));
}

class EventRunner : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir::setCurrent(dir.path())); }
    // Leaves the folder before the fixture's destructor removes it.
    void TearDown() override { QDir::setCurrent(QDir::rootPath()); }

    QString Path(const QString& name) const { return dir.filePath(name); }
    // A file not there yet reads as empty, so a test can poll for it before the command has made
    // it.
    QByteArray Read(const QString& name) const {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static TStationEvent Event(TEventKind kind, const QString& detail, int minute = 0) {
        return TStationEvent{kind, QStringLiteral("kx9_"), When(minute), detail};
    }
    // qWaitFor keeps handling Qt events while it waits, up to 20 s. False means time ran out, so
    // callers assert on it.
    static bool Idle(const TEventRunner& runner) {
        return QTest::qWaitFor([&] { return runner.RunningCount() == 0; }, 20000);
    }

    QTemporaryDir dir;
    // Not handed to the runner, yet the runner's messages arrive here.
    RecordingLog log;
};
} // namespace

TEST_F(EventRunner, TheEventReachesTheCommandOnlyThroughItsEnvironment) {
    // The program's own variables, a caster's password among them, are not handed on.
    qputenv("VANTREL_NTRIP_PASSWORD", "secret");
    // Shares the prefix of the variables meant for the command, so the grep below would show it if
    // it were passed on.
    qputenv("VANTREL_ARGS", "-server -p 4001");
    // Were this text ever parsed by the shell, the three touch forms would create pwned1 to pwned3
    // and $HOME would be expanded. It must arrive byte for byte instead.
    const QString detail = QStringLiteral("it's \"quoted\" $(touch pwned1) `touch pwned2` ; touch pwned3 \\ $HOME");
    TEventRunner runner;
    // The sort fixes the order of the variables for the comparison, and printf '%s' adds no
    // newline, so detail.txt can be compared with the exact bytes.
    runner.SetCommand(QStringLiteral("env | grep ^VANTREL_ | sort > env.txt; printf '%s' \"$VANTREL_DETAIL\" > "
                                     "detail.txt"));
    runner.Raise(Event(TEventKind::BeginOutage, detail, 7));
    ASSERT_TRUE(Idle(runner));
    qunsetenv("VANTREL_NTRIP_PASSWORD");
    qunsetenv("VANTREL_ARGS");
    EXPECT_EQ(Read(QStringLiteral("env.txt")), "VANTREL_DETAIL=" + detail.toUtf8() +
                                                   "\n"
                                                   "VANTREL_EVENT=begin_outage\n"
                                                   "VANTREL_SITE=kx9_\n"
                                                   "VANTREL_TIME=2026-03-01T12:07:00.000Z\n");
    EXPECT_EQ(Read(QStringLiteral("detail.txt")), detail.toUtf8());
    for (const char* name : {"pwned1", "pwned2", "pwned3"})
        EXPECT_FALSE(QFile::exists(Path(QString::fromLatin1(name)))) << name;
    // A command that ends well leaves no "?" line, the mark that the failure messages in these
    // tests begin with.
    EXPECT_EQ(log.Matching(QStringLiteral("?")), QStringList());
}

TEST_F(EventRunner, EachKindHasItsNameForTheCommand) {
    // These words are what a command finds in VANTREL_EVENT, so changing one breaks the commands
    // that compare it.
    const std::pair<TEventKind, const char*> kinds[] = {
        {TEventKind::BeginOutage, "begin_outage"},       {TEventKind::EndOutage, "end_outage"},
        {TEventKind::HookFailed, "hook_failed"},         {TEventKind::DiskLow, "disk_low"},
        {TEventKind::ClockUnsynced, "clock_unsynced"},   {TEventKind::ClockSynced, "clock_synced"},
        {TEventKind::BeginCorrupted, "begin_corrupted"}, {TEventKind::EndCorrupted, "end_corrupted"},
        {TEventKind::StationChanged, "station_changed"}, {TEventKind::TypesMissing, "types_missing"}};
    for (const auto& [kind, name] : kinds)
        EXPECT_EQ(EventKindName(kind), QString::fromLatin1(name));
}

TEST_F(EventRunner, OnePerKindRunsAtOnceAndOnlyTheLatestWaitingOneFollows) {
    TEventRunner runner;
    // Each run notes its start, then waits for the test's go (bounded, so a failed test leaves nothing behind).
    runner.SetCommand(QStringLiteral("echo \"$VANTREL_DETAIL\" >> started; "
                                     "i=0; while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done"));
    // A starts at once. B has to wait for it, and C then takes B's place, so B never runs.
    runner.Raise(Event(TEventKind::BeginOutage, QStringLiteral("A"), 1));
    runner.Raise(Event(TEventKind::BeginOutage, QStringLiteral("B"), 2));
    runner.Raise(Event(TEventKind::BeginOutage, QStringLiteral("C"), 3));
    runner.Raise(Event(TEventKind::EndOutage, QStringLiteral("D"), 4)); // another kind does not wait
    // Counts lines in the file, since a process that was started has not necessarily reached its
    // echo yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Read(QStringLiteral("started")).count('\n') == 2; }, 20000));
    EXPECT_EQ(runner.RunningCount(), 2);
    EXPECT_TRUE(runner.Waiting(TEventKind::BeginOutage));
    QStringList started =
        QString::fromUtf8(Read(QStringLiteral("started"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A and D are separate processes and may write in either order.
    started.sort();
    EXPECT_EQ(started, QStringList({QStringLiteral("A"), QStringLiteral("D")}));
    // The one that waited and was overtaken is not lost without a word.
    EXPECT_EQ(log.Matching(QStringLiteral("?Event command")),
              QStringList(QStringLiteral("?Event command for begin_outage of 2026-03-01T12:02:00.000Z skipped: the one "
                                         "for begin_outage of 2026-03-01T12:03:00.000Z takes its place while an "
                                         "earlier one still runs")));

    // Opening for writing creates the file, which lets A and D finish. C finds it already there
    // and ends at once.
    QFile(Path(QStringLiteral("go"))).open(QIODevice::WriteOnly);
    // A running count of 0 is not enough, as C could still be waiting for its turn.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return runner.RunningCount() == 0 && !runner.Waiting(TEventKind::BeginOutage); }, 20000));
    const QStringList all =
        QString::fromUtf8(Read(QStringLiteral("started"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(all.size(), 3);
    // C can only be last: it starts after A has ended, and D had written before the go.
    EXPECT_EQ(all.last(), QStringLiteral("C"));
    EXPECT_FALSE(all.contains(QStringLiteral("B")));
}

TEST_F(EventRunner, AFailingCommandIsLoggedAndNotTriedAgain) {
    struct Case {
        const char* name;
        QString shell;
        QString command;
        // Compared as a beginning only, because the text after "could not start: " comes from the
        // system. Lines the command printed follow the message, each behind "  | ".
        QString says;
        int runs;
    };
    const Case cases[] = {
        {"exit code", QStringLiteral("/bin/sh"), QStringLiteral("echo run >> runs; echo why; exit 3"),
         QStringLiteral("?Event command for disk_low of 2026-03-01T12:05:00.000Z exited with code 3; not tried "
                        "again\r\n  | why"),
         1},
        {"signal", QStringLiteral("/bin/sh"), QStringLiteral("echo run >> runs; kill -9 $$"),
         QStringLiteral("?Event command for disk_low of 2026-03-01T12:05:00.000Z was ended by a signal; not tried "
                        "again"),
         1},
        {"no shell", dir.filePath(QStringLiteral("no-such-shell")), QStringLiteral("echo run >> runs"),
         QStringLiteral("?Event command for disk_low of 2026-03-01T12:05:00.000Z could not start: "), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder and the log are shared by the cases and the commands append, so both are
        // emptied before each one.
        QFile::remove(Path(QStringLiteral("runs")));
        log.Lines.clear();
        TEventRunner runner;
        runner.SetShell(c.shell);
        runner.SetCommand(c.command);
        // Stays false if Finished is never called, so a missing call fails the test as well.
        bool failed = false;
        runner.Finished = [&](TEventKind, bool ok) { failed = !ok; };
        runner.Raise(Event(TEventKind::DiskLow, QStringLiteral("low"), 5));
        ASSERT_TRUE(Idle(runner));
        EXPECT_TRUE(failed);
        const QStringList said = log.Matching(QStringLiteral("?Event command"));
        // A second try would show twice: as another log line here and as another "run" in the file
        // below.
        ASSERT_EQ(said.size(), 1) << log.Lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(said[0].startsWith(c.says)) << said[0].toStdString();
        EXPECT_EQ(Read(QStringLiteral("runs")).count("run"), c.runs);
    }
}

TEST_F(EventRunner, ACommandThatNeverEndsIsEndedWithWhatItStartedAndItsOutputStaysSmall) {
    TEventRunner runner;
    // The message gives this limit in seconds, so 3000 reads "3 seconds".
    runner.SetTimeoutMs(3000);
    // A megabyte of output, then a child that would outlive the shell.
    runner.SetCommand(QStringLiteral("head -c 1000000 /dev/zero | tr '\\0' x; echo; echo last words; "
                                     "sleep 60 & echo $! > child; wait"));
    runner.Raise(Event(TEventKind::ClockUnsynced, QStringLiteral("x"), 9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.RunningCount() == 0; }, 30000));
    const QStringList said = log.Matching(QStringLiteral("?Event command"));
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("?Event command for clock_unsynced of 2026-03-01T12:09:00.000Z ran "
                                                  "longer than 3 seconds and was ended; not tried again")))
        << said[0].left(300).toStdString();
    // What is kept of a long output is its end: "last words" comes after a million x and must
    // still be there, in a message under 2000 characters.
    EXPECT_TRUE(said[0].endsWith(QStringLiteral("\r\n  | last words"))) << said[0].right(300).toStdString();
    EXPECT_LT(said[0].size(), 2000);
    const pid_t child = Read(QStringLiteral("child")).trimmed().toInt();
    // An unreadable or missing number gives 0, and kill with 0 would address the test's own
    // process group.
    ASSERT_GT(child, 0);
    // Signal 0 sends nothing and only asks whether the process exists. An ended child can linger
    // until it is reaped, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(child, 0) != 0; }, 10000));
}

TEST_F(EventRunner, AtExitRunningCommandsAreEndedAndWaitingOnesSaidNotRun) {
    TEventRunner runner;
    runner.SetCommand(QStringLiteral("echo started >> started; sleep 60"));
    runner.Raise(Event(TEventKind::HookFailed, QStringLiteral("a"), 1));
    runner.Raise(Event(TEventKind::HookFailed, QStringLiteral("b"), 2));
    // The first command must really be running, or there would be nothing to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Read(QStringLiteral("started")).isEmpty(); }, 20000));
    runner.Shutdown();
    // No events are handled in between, so Shutdown itself must have ended the command before it
    // returned.
    EXPECT_EQ(runner.RunningCount(), 0);
    // The waiting event is reported first, then the one that ran, although it was raised earlier.
    EXPECT_EQ(log.Matching(QStringLiteral("?Event command")),
              QStringList({QStringLiteral("?Event command for hook_failed of 2026-03-01T12:02:00.000Z not run: the "
                                          "program ends"),
                           QStringLiteral("?Event command for hook_failed of 2026-03-01T12:01:00.000Z still ran at "
                                          "exit and was ended")}));
    // After Shutdown an event starts nothing.
    runner.Raise(Event(TEventKind::HookFailed, QStringLiteral("c"), 3));
    EXPECT_EQ(runner.RunningCount(), 0);
}
