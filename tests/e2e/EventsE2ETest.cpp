/*
 * Takes a server site through a silence on its stream and checks what its event command is given,
 * and what becomes of a process that the command leaves running. Both tests pass a shell command
 * that writes a file named after the event into a temporary folder, which is how the test sees the
 * event from outside. The commands write under a .tmp name and then rename it, so a reader never
 * meets half a file. Bytes are sent first, the outage is awaited in the log, and only then are the
 * files looked for.
 */
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "E2eFixture.h"
#include "support/ChildProcesses.h"

namespace {
// The environment an event command got, one "NAME=value" a line, read once the command has written it whole.
QMap<QString, QString> EventEnvironment(const QString& path) {
    QMap<QString, QString> env;
    // If the command does not finish in time the map stays empty, and the caller's comparisons
    // fail with their own messages.
    if (!WaitUntil([&] { return ReadWholeFile(path).endsWith("END\n"); }))
        return env;
    for (const QString& line : QString::fromUtf8(ReadWholeFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Splits at the first '=', so a later one stays in the value: VANTREL_EVENT=begin_outage
        // has it at 13, giving the 13 characters before it and everything from 14 on. The END line
        // has none, indexOf gives -1, and it is left out.
        if (eq > 0)
            env.insert(line.left(eq), line.mid(eq + 1));
    }
    return env;
}

// A server site "evnt" whose outage begins after `outageAfter` seconds of silence, with `command` for its events.
quint16 StartEventSite(VantrelProcess& vantrel, const QString& outageAfter, const QString& command) {
    return vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("evnt"), QStringLiteral("-d"),
                                vantrel.CaptureFolder(), QStringLiteral("--outage-after"), outageAfter,
                                QStringLiteral("--on-event"), command, QStringLiteral("+l"), QStringLiteral("+a")});
}
} // namespace

TEST_F(E2e, Events_AStreamThatPausesBeginsAndEndsAnOutageInTheLogAndTheEventCommand) {
    const QString folder = vantrel.CaptureFolder();
    QTemporaryDir events;
    ASSERT_TRUE(events.isValid());
    // The command writes its environment to a file named after the event; nothing of the event is in its text.
    const QString command = QStringLiteral("{ env | grep ^VANTREL_ | sort; echo END; } > '") + events.path() +
                            QStringLiteral("'/\"$VANTREL_EVENT.env.tmp\" && mv '") + events.path() +
                            QStringLiteral("'/\"$VANTREL_EVENT.env.tmp\" '") + events.path() +
                            QStringLiteral("'/\"$VANTREL_EVENT.env\"");
    const quint16 port = StartEventSite(vantrel, QStringLiteral("2"), command);
    ASSERT_NE(port, 0) << Describe();

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray first = SeededBytes(50000, 61);
    // Nothing more is sent until the outage is logged and its environment read, so the silence
    // falls within one open connection.
    ASSERT_TRUE(SendAndWaitUntilRead(sender, first)) << Describe();
    // Silence: longer than --outage-after.
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("?Begin_Outage: no data for "))) << Describe();
    const auto begin = EventEnvironment(events.filePath(QStringLiteral("begin_outage.env")));
    const QByteArray second = SeededBytes(70000, 62);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, second)) << Describe();
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral(" End_Outage: data again after "))) << Describe();
    const auto end = EventEnvironment(events.filePath(QStringLiteral("end_outage.env")));
    sender.disconnectFromHost();
    Terminate();

    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    const QRegularExpression beginDetail(
        QStringLiteral("^no data for \\d+\\.\\d seconds; last byte at \\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z$"));
    const QRegularExpression endDetail(
        QStringLiteral("^data again after \\d+\\.\\d seconds without data, since \\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z$"));
    // QMap gives its keys sorted, so this list is alphabetical; a missing variable, or a further
    // one starting with VANTREL_, fails here.
    EXPECT_EQ(begin.keys(), QStringList({QStringLiteral("VANTREL_DETAIL"), QStringLiteral("VANTREL_EVENT"),
                                         QStringLiteral("VANTREL_SITE"), QStringLiteral("VANTREL_TIME")}))
        << Describe();
    EXPECT_EQ(begin.value(QStringLiteral("VANTREL_EVENT")), QStringLiteral("begin_outage"));
    EXPECT_EQ(begin.value(QStringLiteral("VANTREL_SITE")), QStringLiteral("evnt"));
    EXPECT_TRUE(utc.match(begin.value(QStringLiteral("VANTREL_TIME"))).hasMatch()) << Describe();
    EXPECT_TRUE(beginDetail.match(begin.value(QStringLiteral("VANTREL_DETAIL"))).hasMatch()) << Describe();
    EXPECT_EQ(end.value(QStringLiteral("VANTREL_EVENT")), QStringLiteral("end_outage"));
    EXPECT_EQ(end.value(QStringLiteral("VANTREL_SITE")), QStringLiteral("evnt"));
    EXPECT_TRUE(utc.match(end.value(QStringLiteral("VANTREL_TIME"))).hasMatch()) << Describe();
    EXPECT_TRUE(endDetail.match(end.value(QStringLiteral("VANTREL_DETAIL"))).hasMatch()) << Describe();
    // The outage began at the last byte of the first part and ended with the first of the second.
    const QString lastByte = begin.value(QStringLiteral("VANTREL_DETAIL")).section(QStringLiteral("last byte at "), 1);
    // The time is compared as text, so both events must print the same instant in the same form,
    // to the last digit.
    EXPECT_TRUE(end.value(QStringLiteral("VANTREL_DETAIL")).endsWith(QStringLiteral("since ") + lastByte))
        << Describe();
    // The log's lines are the same words.
    EXPECT_TRUE(
        vantrel.LogText().contains(QStringLiteral("?Begin_Outage: ") + begin.value(QStringLiteral("VANTREL_DETAIL"))))
        << Describe();
    EXPECT_TRUE(
        vantrel.LogText().contains(QStringLiteral(" End_Outage: ") + end.value(QStringLiteral("VANTREL_DETAIL"))))
        << Describe();

    // An outage must leave no trace in the capture: the two parts lie end to end, with nothing
    // lost or put between them.
    const QByteArray captured = Captured(folder);
    const QByteArray sent = first + second;
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}

TEST_F(E2e, Events_WhatAnEventCommandLeftRunningIsEndedAtTheLatestWhenTheProgramExits) {
    QTemporaryDir events;
    ASSERT_TRUE(events.isValid());
    // The command itself ends at once; its child ignores SIGTERM and would sleep on for a minute.
    const QString pidFile = QLatin1Char('\'') + events.path() + QStringLiteral("'/\"$VANTREL_EVENT.pid");
    // pidFile leaves its double quote open and each use closes it after adding its ending,
    // "$VANTREL_EVENT.pid.tmp" and then "$VANTREL_EVENT.pid". An ignored signal stays ignored
    // across exec, and exec keeps the process id, so $! names the sleep itself, deaf to SIGTERM.
    const QString command = QStringLiteral("sh -c \"trap '' TERM; exec sleep 60\" >/dev/null 2>&1 & echo $! > ") +
                            pidFile + QStringLiteral(".tmp\" && mv ") + pidFile + QStringLiteral(".tmp\" ") + pidFile +
                            QLatin1Char('"');
    const quint16 port = StartEventSite(vantrel, QStringLiteral("1"), command);
    ASSERT_NE(port, 0) << Describe();

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    ASSERT_TRUE(SendAndWaitUntilRead(sender, SeededBytes(1000, 63))) << Describe();
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("?Begin_Outage: no data for "))) << Describe();
    const QString outagePid = events.filePath(QStringLiteral("begin_outage.pid"));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(outagePid); })) << Describe();
    sender.disconnectFromHost();
    // Every event's command may have left one (the clock's state is an event too).
    QList<qint64> children;
    // The pattern leaves out *.pid.tmp files, whose number may not be written yet.
    for (const QString& name : QDir(events.path()).entryList({QStringLiteral("*.pid")}, QDir::Files))
        children << ReadWholeFile(events.filePath(name)).trimmed().toLongLong();
    // Set up before the program is stopped, so that a failed assertion, which returns early, still
    // has the children killed.
    const auto leftovers = qScopeGuard([&] {
        for (qint64 child : children)
            KillLeftover(child);
    });
    Terminate();

    for (qint64 child : children) {
        // Text that is no number reads as 0, so an empty or broken pid file fails here instead of
        // being looked up as a process.
        ASSERT_GT(child, 0);
        EXPECT_TRUE(WaitUntil([&] { return ProcessGone(child); })) << "pid " << child << " outlived the program";
    }
}
