/*
 * Runs real shell commands through a TCommandRunner and checks the outcome reported, the output
 * kept, and that no process outlives the command's grace or the runner. The shells write pids into
 * files in the fixture's temporary folder; the tests read them back and look the processes up in
 * /proc. Done calls arrive while a test waits in the event loop, so each command is started first
 * and then waited for.
 */
#include "TCommandRunner.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "support/ChildProcesses.h"

namespace {
// Stands for a child that will not end when asked: it ignores SIGTERM and would sleep on for a minute.
const QString Stubborn = QStringLiteral("sh -c \"trap '' TERM; exec sleep 60\"");

class CommandRunner : public ::testing::Test {
protected:
    TCommand Command(const QString& text, int limitMs = 20000) const {
        TCommand command;
        command.text = text;
        command.folder = dir.path();
        command.limitMs = limitMs;
        return command;
    }
    // Runs the command to the end of its shell.
    std::optional<TCommandOutcome> Run(TCommandRunner& runner, const TCommand& command) {
        // Stays empty if no done call comes within 30 s. That is longer than the default limit of
        // 20 s, so a hanging command meets its limit first.
        std::optional<TCommandOutcome> outcome;
        runner.Start(command, [&](const TCommandOutcome& o) { outcome = o; });
        (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 30000);
        return outcome;
    }
    // A pid the command wrote, one line, once it is there whole.
    qint64 Pid(const QString& name) {
        QFile file(dir.filePath(name));
        // The shell creates the file before echo fills it, so the closing newline, not the file's
        // existence, shows that the number is complete.
        QByteArray text;
        (void)QTest::qWaitFor(
            [&] {
                text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                file.close();
                return text.endsWith('\n');
            },
            20000);
        const qint64 pid = text.trimmed().toLongLong();
        leftovers << pid;
        return pid;
    }
    static bool GroupGone(qint64 group, qint64 child) {
        return QTest::qWaitFor([&] { return ProcessGone(child) && LiveGroupMembers(group) == 0; }, 15000);
    }

    QTemporaryDir dir;
    QList<qint64> leftovers;
    // Declared last so that it is destroyed first, while leftovers still exists. It also runs
    // after a failed ASSERT, when sleepers may remain.
    const QScopeGuard<std::function<void()>> cleanUp{[this] {
        for (qint64 pid : leftovers)
            KillLeftover(pid);
    }};
};
} // namespace

TEST_F(CommandRunner, ItsWholeGroupIsGoneAGraceAfterItEndsOrPassesItsLimitWhateverItsShellDoes) {
    struct Case {
        const char* name;
        QString text;
        int limitMs;
        QString says;
    };
    // $! is the background child's pid and $$ the shell's, which serves as the group's id because
    // the shell is expected to lead its own group. Without a wait after this text, the shell ends
    // at once and leaves the child behind.
    const QString notes = QStringLiteral(" & echo $! > child; echo $$ > group; echo said; ");
    const QString timedOut = QStringLiteral("ran longer than 0.5 seconds and was ended");
    const Case cases[] = {
        // The shell dies of the SIGTERM at once; the grace must still come for its child.
        {"past the limit, shell ends at once", Stubborn + notes + QStringLiteral("wait"), 500, timedOut},
        {"past the limit, shell ignores it too",
         QStringLiteral("trap '' TERM; ") + Stubborn + notes + QStringLiteral("wait; wait"), 500, timedOut},
        {"ended, child ends on SIGTERM", QStringLiteral("sleep 60 >/dev/null 2>&1") + notes, 20000,
         QStringLiteral("exited with code 0")},
        {"ended, child ignores SIGTERM and holds the output", Stubborn + notes, 20000,
         QStringLiteral("exited with code 0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCommandRunner runner;
        runner.SetGraceMs(500);
        // In the last case the child inherits the shell's output and keeps it open, so the outcome
        // must come from the shell's end, not from the end of the output.
        const auto outcome = Run(runner, Command(c.text, c.limitMs));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->Text(), c.says);
        EXPECT_EQ(outcome->Ok(), c.says == QStringLiteral("exited with code 0"));
        EXPECT_EQ(outcome->LogTail(5, 200), QStringLiteral("\r\n  | said"));
        const qint64 group = Pid(QStringLiteral("group"));
        const qint64 child = Pid(QStringLiteral("child"));
        ASSERT_GT(child, 0);
        EXPECT_TRUE(GroupGone(group, child)) << "child " << child << " of group " << group << " still runs";
        // Pid takes the first complete line it finds, so files left here would give the next case
        // the old pids.
        QFile::remove(dir.filePath(QStringLiteral("group")));
        QFile::remove(dir.filePath(QStringLiteral("child")));
    }
}

TEST_F(CommandRunner, AtExitEveryGroupIsKilledWhetherItsShellStillRunsOrNot) {
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "Shutdown");
        auto runner = std::make_unique<TCommandRunner>();
        // Longer than the test: only the exit can end them.
        runner->SetGraceMs(60000);
        int doneCalls = 0;
        runner->Start(Command(Stubborn + QStringLiteral(" & echo $! > running; wait")),
                      [&](const TCommandOutcome&) { ++doneCalls; });
        // This shell ends at once, but its child ignores SIGTERM and lives on within the 60 s
        // grace. The shell started before it is still waiting for its own child, so one command
        // counts as running.
        ASSERT_EQ(
            Run(*runner, Command(Stubborn + QStringLiteral(" & echo $! > ended"))).value_or(TCommandOutcome{}).Ok(),
            true);
        const qint64 running = Pid(QStringLiteral("running"));
        const qint64 ended = Pid(QStringLiteral("ended"));
        ASSERT_GT(running, 0);
        ASSERT_GT(ended, 0);
        ASSERT_EQ(runner->RunningCount(), 1);
        if (byDestructor)
            runner.reset();
        else
            runner->Shutdown();
        // Both children would sleep for 60 s, so being gone within 15 s means they were killed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessGone(running) && ProcessGone(ended); }, 15000))
            << "running " << running << ", ended " << ended;
        EXPECT_EQ(doneCalls, 0);
        QFile::remove(dir.filePath(QStringLiteral("running")));
        QFile::remove(dir.filePath(QStringLiteral("ended")));
    }
}

TEST_F(CommandRunner, AFloodOfOutputKeepsOnlyItsTailAndCountsEveryByte) {
    TCommandRunner runner;
    TCommand command = Command(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' y; echo; echo last words"));
    command.outputKept = 4096;
    const auto outcome = Run(runner, command);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->Ok()) << outcome->Text().toStdString();
    EXPECT_EQ(outcome->outputBytes, 3000000 + 1 + 11);
    // The newline and the closing line take 12 of the 4096 bytes kept, which leaves 4084 for the
    // flood.
    EXPECT_EQ(outcome->output, QByteArray(4096 - 12, 'y') + "\nlast words\n");
    // Lines are cut to 10 characters, which "last words" just fits.
    EXPECT_EQ(outcome->LogTail(2, 10), QStringLiteral("\r\n  | yyyyyyyyyy\r\n  | last words"));
}

TEST_F(CommandRunner, AnEndlessFloodIsEndedAtItsLimitWithItsTailKept) {
    TCommandRunner runner;
    TCommand command = Command(QStringLiteral("yes"), 500);
    command.outputKept = 1000;
    const auto outcome = Run(runner, command);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->timedOut);
    EXPECT_GT(outcome->outputBytes, 1000);
    ASSERT_EQ(outcome->output.size(), 1000);
    EXPECT_EQ(outcome->output.count("y\n"), 500);
    EXPECT_EQ(outcome->LogTail(5, 200), QStringLiteral("\r\n  | y\r\n  | y\r\n  | y\r\n  | y\r\n  | y"));
}
