// SIGUSR2 rereads the options file and applies each change while the program runs.
#include <QFile>
#include <QTcpSocket>

#include "E2eFixture.h"
#include "E2eHttp.h"

namespace {
// Both texts are prefixes: the tests append the path of the options file, and for a refusal the
// reason. Neither contains the other, so counting one in the log never counts the other.
const QString Reloaded = QStringLiteral("Options reloaded from ");
const QString NotReloaded = QStringLiteral("?Options not reloaded, nothing changed: ");

// One attempt, no retry: a port nobody listens on refuses at once.
bool Refuses(quint16 port) {
    // A wait that runs out leaves the socket without the refusal error, so a port that neither
    // accepts nor refuses yields false, just as one that accepts does.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    WaitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// Keeps today's date and hour but sets the minutes to 20: 14:57 becomes 14:20. A run started just
// before a full hour thus has 40 minutes left and does not cross into the next one.
QDateTime MidHourUtc() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime(now.date(), QTime(now.time().hour(), 20), Qt::UTC);
}

QString ServerOptions(quint16 port, const QString& more) {
    return QStringLiteral("# a site of the test\n-server\n--listen 127.0.0.1\n-p %1\n").arg(port) + more;
}

class Reload : public E2e {
protected:
    // As the unit starts an instance: the file comes last, so what it says wins.
    void StartWithFile(const QString& site, const QString& options) {
        // Kept in the fixture because the tests later overwrite this same path and look for it in
        // the log.
        conf = vantrel.Home() + QStringLiteral("/") + site + QStringLiteral(".conf");
        ASSERT_TRUE(WriteTestFile(conf, options.toUtf8()));
        ASSERT_TRUE(vantrel.Start({"-s", site, "-d", vantrel.CaptureFolder(), "+l", "+a", "--exact-site",
                                   "--flush-after", "1", "--options-file", conf}));
        ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    }
    // SIGUSR2, and the log line it gives (`said` counted before it).
    void ReloadAndWaitFor(const QString& said) {
        // Counted before the signal, since the program may log the line before the next statement
        // runs. Counting also lets one text be awaited several times, as each new line raises the
        // number.
        const int before = vantrel.CountInLog(said);
        vantrel.Signal(SIGUSR2);
        // The wait also ends when the program dies, so a crash fails at once rather than at the
        // time limit. The check after it tells the two outcomes apart.
        ASSERT_TRUE(WaitUntil([&] { return vantrel.CountInLog(said) > before || !vantrel.Running(); })) << Describe();
        ASSERT_TRUE(vantrel.Running()) << Describe();
    }
    QString conf;
};
} // namespace

TEST_F(Reload, AppliesEachChangeLiveRestartingOnlyTheLinkAndKeepsTheHourWhole) {
    vantrel.FakeWallClock(MidHourUtc().toSecsSinceEpoch(), 1);
    const quint16 oldPort = FreeLoopbackPort();
    const quint16 newPort = FreeLoopbackPort();
    // Two calls could give the same port. Then no port change would be logged, and the old port
    // could not refuse.
    ASSERT_NE(oldPort, newPort);
    ASSERT_NO_FATAL_FAILURE(
        StartWithFile(QStringLiteral("rlod"), ServerOptions(oldPort, QStringLiteral("--keep-days 30\n"))));
    QTcpSocket before;
    ASSERT_TRUE(ConnectToProgram(before, oldPort)) << Describe();
    const QByteArray first = SeededBytes(300 * 1024, 61);
    // Everything sent to the old port is read before the reload, which fixes the order of the
    // capture: `first`, then `second`.
    ASSERT_TRUE(SendAndWaitUntilRead(before, first)) << Describe();

    // The output folder is the one setting here that must not change live. Both parts of the
    // capture are expected in the old folder, and this one must not even be created.
    const QString otherFolder = vantrel.Home() + QStringLiteral("/elsewhere/");
    ASSERT_TRUE(WriteTestFile(conf, ServerOptions(newPort, QStringLiteral("--keep-days 7\n--hook-timeout 90\n--http "
                                                                          "127.0.0.1:0\n-d ") +
                                                               otherFolder + QStringLiteral("\n"))
                                        .toUtf8()));
    ASSERT_NO_FATAL_FAILURE(ReloadAndWaitFor(Reloaded + conf));
    // KeepDays was in the first file, so its old value shows; HookTimeout and HttpListen were not,
    // so theirs is empty. Each line is waited for, so their order in the log does not matter.
    for (const QString& line :
         {QStringLiteral(" Reload: Port '%1' -> '%2'").arg(oldPort).arg(newPort),
          QStringLiteral(" Reload: KeepDays '30' -> '7'"), QStringLiteral(" Reload: HookTimeout '' -> '90'"),
          QStringLiteral(" Reload: HttpListen '' -> '127.0.0.1:0'"),
          QStringLiteral("?Reload: OutPath stays '%1'; '%2' takes effect at the next start")
              .arg(vantrel.CaptureFolder(), otherFolder)})
        EXPECT_TRUE(vantrel.WaitForLog(line)) << line.toStdString() << Describe();
    // The file asks for port 0, which lets the system choose, so the real port has to be learned
    // from the running program.
    const quint16 http = ReportedHttpPort(vantrel);
    EXPECT_EQ(Http(http, "/healthz").status, 200) << Describe();

    QTcpSocket after;
    ASSERT_TRUE(ConnectToProgram(after, newPort)) << Describe();
    const QByteArray second = SeededBytes(200 * 1024, 62);
    ASSERT_TRUE(SendAndWaitUntilRead(after, second)) << Describe();
    EXPECT_TRUE(Refuses(oldPort)) << Describe();

    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QByteArray captured = Captured(vantrel.CaptureFolder());
    // 300 KiB and 200 KiB must join to exactly 512000 bytes, with nothing lost or repeated where
    // the link restarted.
    EXPECT_TRUE(captured == first + second) << FirstDifference(captured, first + second);
    EXPECT_FALSE(QFileInfo::exists(otherFolder));
    // One record per line. Without the trim, the final newline would add an empty element and one
    // record would count as two.
    const QList<QByteArray> records =
        ReadWholeFile(vantrel.CaptureFolder() + QStringLiteral("rlod.hours.jsonl")).trimmed().split('\n');
    EXPECT_EQ(records.size(), 1)
        << ReadWholeFile(vantrel.CaptureFolder() + QStringLiteral("rlod.hours.jsonl")).toStdString();
}

// Each fault leaves the program as it was: still on the old port, no endpoint; SIGHUP still ends it.
TEST_F(Reload, AnInvalidFileChangesNothingAndSaysWhy) {
    const quint16 port = FreeLoopbackPort();
    // Every bad file also names this port, which is valid in itself. If a file were applied up to
    // its error, the port would open and the last check would fail.
    const quint16 unused = FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(StartWithFile(QStringLiteral("rbad"), ServerOptions(port, QString())));
    const struct {
        QString text;
        QString why;
    } cases[] = {
        {ServerOptions(unused, QStringLiteral("--keep-days 7d\n")),
         QStringLiteral(":5: --keep-days '7d' is not valid")},
        {ServerOptions(unused, QStringLiteral("--http '127.0.0.1:0\n")),
         QStringLiteral(":5: the quote (') at column 8 is not closed")},
        {ServerOptions(unused, QStringLiteral("--unheard-of\n")), QStringLiteral(":5: unknown option '--unheard-of'")},
    };
    for (const auto& row : cases) {
        ASSERT_TRUE(WriteTestFile(conf, row.text.toUtf8()));
        // Waits for the prefix alone, whose count grows by one with each row; the full reason is
        // compared afterwards.
        ASSERT_NO_FATAL_FAILURE(ReloadAndWaitFor(NotReloaded));
        EXPECT_TRUE(vantrel.LogText().contains(NotReloaded + conf + row.why)) << row.why.toStdString() << Describe();
    }
    EXPECT_EQ(vantrel.CountInLog(Reloaded), 0) << Describe();
    EXPECT_FALSE(vantrel.LogText().contains(QStringLiteral("HTTP endpoint"))) << Describe();
    QTcpSocket sender;
    EXPECT_TRUE(ConnectToProgram(sender, port)) << Describe();
    EXPECT_TRUE(Refuses(unused)) << Describe();

    vantrel.Signal(SIGHUP);
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    // Unhandled, SIGHUP kills a process. A normal exit with code 0 shows that the program caught
    // it and stopped by itself.
    EXPECT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
}

TEST_F(Reload, AnUnchangedFileSaysSoAndKeepsTheLink) {
    const quint16 port = FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(
        StartWithFile(QStringLiteral("rsam"), ServerOptions(port, QStringLiteral("--keep-days 30\n"))));
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    // The file is not rewritten, so the reload reads the same text again.
    ASSERT_NO_FATAL_FAILURE(ReloadAndWaitFor(QStringLiteral(" Reload: nothing changed")));
    // Checked without waiting, so this line must be in the log by the time the "nothing changed"
    // line is.
    EXPECT_TRUE(vantrel.LogText().contains(Reloaded + conf)) << Describe();
    // The connection made before is still the program's.
    const QByteArray bytes = SeededBytes(64 * 1024, 63);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, bytes)) << Describe();
    Terminate();
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == bytes);
}

// A server reads neither a client's address nor the backoff: its senders stay connected.
TEST_F(Reload, AChangeTheLinkInUseDoesNotReadKeepsItsConnections) {
    const quint16 port = FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(StartWithFile(QStringLiteral("rsok"), ServerOptions(port, QString())));
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray before = SeededBytes(16 * 1024, 64);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, before)) << Describe();
    // The port stays the same and only settings for other kinds of link are added.
    ASSERT_TRUE(WriteTestFile(
        conf, ServerOptions(port, QStringLiteral("-i 192.0.2.7\n--max-backoff 30\n--baud 9600\n")).toUtf8()));
    ASSERT_NO_FATAL_FAILURE(ReloadAndWaitFor(Reloaded + conf));
    // The change is still taken over and logged, although the link does not restart for it.
    EXPECT_TRUE(vantrel.LogText().contains(QStringLiteral(" Reload: IP '127.0.0.1' -> '192.0.2.7'"))) << Describe();
    const QByteArray after = SeededBytes(64 * 1024, 65);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, after)) << Describe();
    Terminate();
    // Both parts went through the same socket, 16 KiB before the reload and 64 KiB after it.
    EXPECT_TRUE(Captured(vantrel.CaptureFolder()) == before + after);
    EXPECT_EQ(vantrel.CountInLog(QStringLiteral("disconnect")), 0) << Describe();
}

// Uses the plain fixture, because the other one always starts the program with an options file.
TEST_F(E2e, Reload_WithoutAnOptionsFileThereIsNothingToReload) {
    const quint16 port = vantrel.StartServer({"-s", "rnon", "-d", vantrel.CaptureFolder(), "+l", "+a"});
    ASSERT_NE(port, 0) << Describe();
    vantrel.Signal(SIGUSR2);
    EXPECT_TRUE(vantrel.WaitForLog(QStringLiteral(" No options file: nothing to reload"))) << Describe();
    // SIGUSR2 ends a process that does not handle it, so still running shows that it is handled
    // without a file too.
    ASSERT_TRUE(vantrel.Running()) << Describe();
    QTcpSocket sender;
    EXPECT_TRUE(ConnectToProgram(sender, port)) << Describe();
}
