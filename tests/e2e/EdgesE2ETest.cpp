#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "E2eFixture.h"

namespace {
QStringList SiteArgs(const QString& site, const QString& folder) {
    return {QStringLiteral("-s"), site, QStringLiteral("-d"), folder, QStringLiteral("+l"), QStringLiteral("+a")};
}

QStringList ServerArgs(quint16 port) {
    return {QStringLiteral("-server"), QStringLiteral("-p"), QString::number(port)};
}

// Bytes written to `socket` that its kernel still holds: not yet sent, or sent and not yet acknowledged.
int Unacknowledged(QTcpSocket& socket) {
    int queued = -1;
    // A failed query gives -1, which never equals the 0 a caller waits for, so it cannot pass as
    // fully acknowledged.
    if (::ioctl(static_cast<int>(socket.socketDescriptor()), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

// A program stopped with SIGSTOP is continued however the test ends, or no SIGTERM could reach it.
struct Continue {
    VantrelProcess& process;
    // Runs on an early return from a failed ASSERT too, and before the fixture's TearDown, which
    // sends SIGTERM and waits for the exit.
    ~Continue() { process.Signal(SIGCONT); }
};
} // namespace

// The capture files of one site in `folder`, joined in hour order.
class Edges : public E2e {
protected:
    QByteArray CapturedOf(const QString& folder, const QString& site) const {
        QByteArray bytes;
        // The match is by prefix, so sites sharing a folder need names where neither begins with
        // the other, as with "lock" and "lok3".
        for (const QString& name : CaptureFiles(folder))
            if (name.startsWith(site))
                bytes += ReadWholeFile(QDir(folder).filePath(name));
        return bytes;
    }
};

// A sender streams; the program is frozen so it can read nothing more, a further stretch is acknowledged by its
// kernel, and SIGTERM is sent before it runs again. Those bytes sit unread in its socket when the signal lands, and
// the terminate handler comes first on waking, so only a stop that reads its sockets empty writes them. The sender
// goes on writing while the program ends.
enum class Mode { Server, Client };

class StopDrain : public Edges, public ::testing::WithParamInterface<Mode> {};

TEST_P(StopDrain, SigtermWritesEveryByteTheKernelHadAcknowledged) {
    constexpr qsizetype Streamed = 1024 * 1024;
    constexpr qsizetype Acknowledged = 32 * 1024 + 7; // well inside a loopback receive window
    const QByteArray sent = SeededBytes(4 * 1024 * 1024, GetParam() == Mode::Server ? 71 : 72);
    const QString folder = vantrel.CaptureFolder();

    LoopbackSource source;
    // Both possible senders are declared outside the branches because `sender` points into one of
    // them until the end of the test.
    QTcpSocket toServer;
    QTcpSocket* sender = nullptr;
    if (GetParam() == Mode::Server) {
        const quint16 port = vantrel.StartServer(SiteArgs(QStringLiteral("drns"), folder));
        ASSERT_NE(port, 0) << Describe();
        ASSERT_TRUE(ConnectToProgram(toServer, port)) << Describe();
        sender = &toServer;
    } else {
        ASSERT_TRUE(source.Listening());
        ASSERT_TRUE(
            vantrel.Start(SiteArgs(QStringLiteral("drnc"), folder) +
                          QStringList{QStringLiteral("-client"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("-p"), QString::number(source.Port())}));
        ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
        sender = source.WaitForNewLiveConnection(0);
        ASSERT_NE(sender, nullptr) << Describe();
    }
    // The first stretch must be read completely before the freeze; otherwise its remainder would
    // add to the receive queue measured below.
    ASSERT_TRUE(SendAndWaitUntilRead(*sender, sent.left(Streamed))) << Describe();

    vantrel.Signal(SIGSTOP);
    // Declared right after the stop, so every ASSERT from here on leaves the program running
    // again.
    const Continue resume{vantrel};
    ASSERT_EQ(sender->write(sent.mid(Streamed, Acknowledged)), Acknowledged);
    // An empty Qt buffer alone is not enough: the bytes could still be in this side's kernel. Both
    // must reach zero, which a frozen process allows because its kernel acknowledges without it.
    ASSERT_TRUE(WaitUntil([&] {
        sender->flush();
        return sender->bytesToWrite() == 0 && Unacknowledged(*sender) == 0;
    })) << "the frozen program's kernel did not take the bytes";
    // The test's premise: every byte of that stretch is acknowledged and none of it read.
    ASSERT_EQ(PeerReceiveQueue(*sender), Acknowledged);
    // SIGTERM stays pending while the process is stopped, so it is already waiting when SIGCONT
    // wakes the program. The reverse order would let the program read the bytes before the signal
    // came.
    vantrel.Signal(SIGTERM);
    vantrel.Signal(SIGCONT);

    qsizetype offered = Streamed + Acknowledged;
    // From 1,081,351 bytes offered, the remaining 3,112,953 take 190 rounds of up to 16 KiB, so
    // data runs out well before the limit of 1000. At 2 ms or more a round, that leaves the
    // program about 0.4 seconds or longer of incoming data while it stops.
    for (int i = 0; i < 1000 && vantrel.Running() && offered < sent.size(); ++i) {
        // The program closing its end is expected here and ends the sending without failing the
        // test.
        if (sender->state() != QAbstractSocket::ConnectedState)
            break;
        const qsizetype size = qMin<qsizetype>(16 * 1024, sent.size() - offered);
        ASSERT_EQ(sender->write(sent.mid(offered, size)), size);
        offered += size;
        QTest::qWait(2);
    }
    ASSERT_TRUE(vantrel.WaitForExit()) << "no exit after SIGTERM" << Describe();
    ASSERT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    const QByteArray captured = Captured(folder);
    // What was acknowledged before the signal must be there; what was offered afterwards may or
    // may not have arrived, so it only sets the upper bound.
    EXPECT_GE(captured.size(), Streamed + Acknowledged) << FirstDifference(captured, sent.left(offered));
    EXPECT_LE(captured.size(), offered);
    // Comparing with a prefix of the captured length leaves the end point open but still shows a
    // lost, doubled or moved byte before it.
    const QByteArray prefix = sent.left(captured.size());
    EXPECT_TRUE(captured == prefix) << FirstDifference(captured, prefix);
}

INSTANTIATE_TEST_SUITE_P(E2e, StopDrain, ::testing::Values(Mode::Server, Mode::Client),
                         [](const ::testing::TestParamInfo<Mode>& row) {
                             return std::string(row.param == Mode::Server ? "ServerMode" : "ClientMode");
                         });

TEST_F(Edges, ServerMode_PortHeldAtStartIsTriedAgainQuietlyAndTakenOnceFree) {
    // Held by pointer so that the port can be released in the middle of the test with reset().
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, 0));
    const quint16 port = holder->serverPort();
    const QString folder = vantrel.CaptureFolder();
    ASSERT_TRUE(vantrel.Start(SiteArgs(QStringLiteral("busy"), folder) + ServerArgs(port) +
                              QStringList{QStringLiteral("-t"), QStringLiteral("1")}));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();

    // The text stops before the reason for the failure, so the count does not depend on the
    // system's wording.
    const QString retrying =
        QStringLiteral("?TCPServer not listening on port %1, trying again every 1.0 seconds: ").arg(port);
    ASSERT_TRUE(vantrel.WaitForLog(retrying)) << Describe();
    // Further attempts fail while the port stays held; none of them may log again.
    QTest::qWait(4000);
    // With a retry each second, several attempts fail during the 4 seconds, so a message per
    // attempt would give a count above 1.
    EXPECT_EQ(vantrel.CountInLog(retrying), 1) << Describe();
    holder.reset();

    const QRegularExpression listening(QStringLiteral("Listening on port %1 after (\\d+) attempts").arg(port));
    QRegularExpressionMatch match;
    // The assignment inside the lambda keeps the match for the attempt count and for the log count
    // after the exit.
    ASSERT_TRUE(WaitUntil([&] { return (match = listening.match(vantrel.LogText())).hasMatch(); })) << Describe();
    // The start, the logged retry, at least one quiet retry, and the one that took the port.
    EXPECT_GE(match.captured(1).toInt(), 4) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray sent = SeededBytes(200 * 1000, 81);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    // Counted again after the exit, since the retries between the first count and the release of
    // the port could have logged as well.
    EXPECT_EQ(vantrel.CountInLog(retrying), 1) << Describe();
    EXPECT_EQ(vantrel.CountInLog(match.captured(0)), 1) << Describe();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
    // The failed start was logged before the log file was open: it follows the banner there.
    const QString file = vantrel.LogFileText();
    const qsizetype banner = file.indexOf(QStringLiteral("-----Vantrel"));
    // The lookahead stops the port from matching as the start of a longer number, such as 4000
    // within 40001.
    const qsizetype failedStart =
        file.indexOf(QRegularExpression(QStringLiteral("\\?TCPServer\\.opening/closing socket: [^\\n]*Cannot "
                                                       "listen on port %1(?!\\d)")
                                            .arg(port)));
    EXPECT_GE(banner, 0) << file.toStdString();
    // indexOf gives -1 for missing text, so each "greater than" check proves both that the entry
    // exists and that it comes after the one before.
    EXPECT_GT(failedStart, banner) << file.toStdString();
    EXPECT_GT(file.indexOf(retrying), failedStart) << file.toStdString();
}

// Two instances of one site in one folder would write the same capture files: the second waits for the first.
TEST_F(Edges, ServerMode_SecondInstanceOfASiteWaitsForTheFirstAndTakesOverWhenItEnds) {
    const QString folder = vantrel.CaptureFolder();
    const QStringList siteArgs =
        SiteArgs(QStringLiteral("lock"), folder) + QStringList{QStringLiteral("-t"), QStringLiteral("1")};
    const quint16 firstPort = vantrel.StartServer(siteArgs);
    ASSERT_NE(firstPort, 0) << Describe();

    // TearDown looks after `vantrel` only, so this test stops the other two processes and checks
    // their sanitizer reports itself.
    VantrelProcess second;
    quint16 secondPort = 0;
    // A probe can fail with 0 or return the first program's port, so up to ten are tried.
    for (int i = 0; i < 10 && (secondPort == 0 || secondPort == firstPort); ++i)
        secondPort = FreeLoopbackPort();
    ASSERT_TRUE(second.Start(siteArgs + ServerArgs(secondPort)));
    ASSERT_TRUE(second.WaitForStartup()) << second.Describe().toStdString();
    const QString refusal = QStringLiteral("?Site lock in %1 is captured by process %2; not capturing, retrying "
                                           "every 1.0 s")
                                .arg(folder)
                                .arg(vantrel.Pid());
    // Standard error carries the message behind a "vantrel: " prefix, while standard output and
    // the log file are searched for the bare text.
    ASSERT_TRUE(WaitUntil([&] { return second.Stderr().contains(QStringLiteral("vantrel: ") + refusal); }))
        << second.Describe().toStdString();
    EXPECT_TRUE(second.WaitForStdout(refusal)) << second.Describe().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return second.LogFileText().contains(refusal); })) << second.Describe().toStdString();
    QTcpSocket refused;
    // While it waits, the second instance must not accept a sender whose data it would not
    // capture. A refused connection, not merely a silent one, shows that nothing listens on its
    // port.
    refused.connectToHost(QHostAddress::LocalHost, secondPort);
    ASSERT_TRUE(WaitUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(refused.error(), QAbstractSocket::ConnectionRefusedError) << second.Describe().toStdString();

    // Another site in the same folder is no conflict.
    VantrelProcess third;
    // Started while the first still holds "lock" and the second is waiting, so a lock on the whole
    // folder would show here.
    const quint16 thirdPort = third.StartServer(SiteArgs(QStringLiteral("lok3"), folder));
    ASSERT_NE(thirdPort, 0) << third.Describe().toStdString();
    QTcpSocket toThird;
    ASSERT_TRUE(ConnectToProgram(toThird, thirdPort));
    const QByteArray forThird = SeededBytes(150 * 1000, 93);
    ASSERT_TRUE(SendAndWaitUntilRead(toThird, forThird)) << third.Describe().toStdString();

    // The first instance receives its data after the second has begun to wait, which shows that
    // the waiting one does not disturb the capture.
    QTcpSocket toFirst;
    ASSERT_TRUE(ConnectToProgram(toFirst, firstPort));
    const QByteArray forFirst = SeededBytes(300 * 1000, 91);
    ASSERT_TRUE(SendAndWaitUntilRead(toFirst, forFirst)) << Describe();
    Terminate();

    const QString takeOver = QStringLiteral("-Site lock in %1 is free again; capturing").arg(folder);
    ASSERT_TRUE(second.WaitForStdout(takeOver)) << second.Describe().toStdString();
    QTcpSocket toSecond;
    // ConnectToProgram repeats refused attempts, so the port may open a little later than the
    // message appears.
    ASSERT_TRUE(ConnectToProgram(toSecond, secondPort)) << second.Describe().toStdString();
    const QByteArray forSecond = SeededBytes(200 * 1000, 92);
    ASSERT_TRUE(SendAndWaitUntilRead(toSecond, forSecond)) << second.Describe().toStdString();

    for (VantrelProcess* process : {&second, &third}) {
        process->Signal(SIGTERM);
        ASSERT_TRUE(process->WaitForExit()) << process->Describe().toStdString();
        EXPECT_TRUE(process->ExitedNormally() && process->ExitCode() == 0) << process->Describe().toStdString();
        EXPECT_EQ(process->SanitizerReport(), QString());
    }
    // Said once for the whole wait, not at every retry.
    EXPECT_EQ(second.Stderr().count(refusal), 1) << second.Describe().toStdString();
    EXPECT_EQ(second.Stdout().count(refusal), 1) << second.Describe().toStdString();

    const QByteArray site = CapturedOf(folder, QStringLiteral("lock"));
    // Order matters: 300,000 bytes from the first instance, then 200,000 from the second. File
    // names depend on site and GPS hour, so within one hour both write the same file and the
    // second must append to it.
    const QByteArray expected = forFirst + forSecond;
    EXPECT_TRUE(site == expected) << FirstDifference(site, expected);
    const QByteArray other = CapturedOf(folder, QStringLiteral("lok3"));
    EXPECT_TRUE(other == forThird) << FirstDifference(other, forThird);
}

TEST_F(Edges, ServerMode_Sigusr1PrintsTheStatusPanelAndTheProgramGoesOn) {
    const QString folder = vantrel.CaptureFolder();
    // The time is taken before the start and again after the bytes are read, because a GPS hour
    // may turn in between and change the file name.
    const QDateTime firstHour = GpsNow();
    const quint16 port = vantrel.StartServer(SiteArgs(QStringLiteral("stat"), folder));
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray first = SeededBytes(123457, 101);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, first)) << Describe();
    const QDateTime lastHour = GpsNow();

    // The panel is refreshed on a timer: it is asked for again until it counts the bytes.
    const QRegularExpression panel(QStringLiteral("(?m)^([^\\n]* LOCAL, Runtime: [^\\n]*)\\n"
                                                  "([^\\n]* UTC,   Running [^\\n]*)\\n"
                                                  "([^\\n]* GPS,   Current filename: [^\\n]*)$"));
    // Output printed before the first signal is skipped, so a panel found later was printed after
    // this point.
    const qsizetype before = vantrel.Stdout().size();
    QRegularExpressionMatch shown;
    // Looks through every panel printed so far and leaves in `shown` the one that has the full
    // count, for the checks that follow.
    const auto counted = [&] {
        for (auto it = panel.globalMatch(vantrel.Stdout(), before); it.hasNext();) {
            shown = it.next();
            if (shown.captured(2).contains(QStringLiteral("received: 123,457")))
                return true;
        }
        return false;
    };
    // At most 60 requests 250 ms apart, about 15 seconds, ending early once the count shows or the
    // program exits.
    for (int i = 0; i < 60 && vantrel.Running() && !counted(); ++i) {
        vantrel.Signal(SIGUSR1);
        QTest::qWait(250);
    }
    // Searching once more catches a panel printed after the last request.
    ASSERT_TRUE(counted()) << "no status panel with the bytes on standard output" << Describe();
    ASSERT_TRUE(vantrel.Running()) << Describe();
    EXPECT_TRUE(shown.captured(2).contains(QStringLiteral("Running Y"))) << shown.captured(2).toStdString();
    const QString gpsLine = shown.captured(3);
    EXPECT_TRUE(gpsLine.contains(CaptureName(QStringLiteral("stat"), firstHour)) ||
                gpsLine.contains(CaptureName(QStringLiteral("stat"), lastHour)))
        << gpsLine.toStdString();

    // More data over the same connection shows that the signal interrupted neither the connection
    // nor the capture: 123,457 and 54,321 bytes must give 177,778 in the files.
    const QByteArray second = SeededBytes(54321, 102);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, second)) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QByteArray captured = Captured(folder);
    const QByteArray sent = first + second;
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}

// Standard output is a pipe whose reader leaves once the program runs (a tee that ended, a dropped session): the
// program neither dies of it nor stops capturing, says once on standard error that it gave the stream up, and a
// SIGTERM still writes every byte and frees the site.
TEST_F(Edges, ServerMode_StdoutReaderThatLeftCostsNoByteAndNoExit) {
    const QString folder = vantrel.CaptureFolder();
    const QByteArray fifo = QFile::encodeName(vantrel.Home() + QStringLiteral("/stdout.fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Opened first without waiting, so the launcher's open for writing finds a reader.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    vantrel.SetLauncher(QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("exec \"$@\" >\"$0\""), QString::fromLocal8Bit(fifo)});
    const quint16 port = vantrel.StartServer(SiteArgs(QStringLiteral("pipe"), folder));
    if (port == 0)
        ::close(reader);
    ASSERT_NE(port, 0) << Describe();
    char head[4096];
    const ssize_t shown = ::read(reader, head, sizeof head);
    ::close(reader);
    ASSERT_GT(shown, 0) << "nothing on standard output before its reader left";
    EXPECT_TRUE(QByteArray(head, static_cast<qsizetype>(shown)).contains(" GPS  ")) << Describe();

    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray sent = SeededBytes(10000, 141);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("pipe.lock"))) << Describe();
    EXPECT_EQ(vantrel.Stderr().count(QStringLiteral("standard output")), 1) << Describe();
    EXPECT_EQ(vantrel.Stderr().count(QStringLiteral("vantrel: standard output failed")), 1) << Describe();
}
