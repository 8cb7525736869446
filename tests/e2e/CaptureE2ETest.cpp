/*
 * Runs the program against loopback sockets and checks that its capture files hold exactly the
 * bytes sent, through silence, restarts, parallel senders, an hour change and termination signals.
 * A test sets arguments and environment before the start, sends seeded data, waits until the
 * program has read it, ends the program and then compares files and settings. That order matters:
 * bytes still in a socket at the end would look like bytes lost by the program. Log lines tell the
 * tests when something has happened inside the program, so the waits depend on their exact
 * wording.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <QTimeZone>
#include <array>
#include <cmath>

#include "E2eFixture.h"

namespace {
// Only the fixed start of the message, so whatever follows it in the log line does not matter to
// the match.
const QString Unresponsive = QStringLiteral("? Socket unresponsive for");
// Counted against an earlier count, never expected to be a fixed number, because connections made
// before the test's own may have logged it too.
const QString ServerDisconnect = QStringLiteral("Client disconnects from server socket.");

// The time-out is passed as text and reaches the command line unchanged, which lets a test compare
// the saved setting with the same string. The closing "+a" makes the program connect by itself;
// without it a test would wait for a connection in vain.
QStringList ClientArgs(const QString& site, quint16 port, const QString& timeout, const QString& folder) {
    return {QStringLiteral("-s"),
            site,
            QStringLiteral("-client"),
            QStringLiteral("-i"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),
            QString::number(port),
            QStringLiteral("-t"),
            timeout,
            QStringLiteral("-d"),
            folder,
            QStringLiteral("+l"),
            QStringLiteral("+a")};
}

// Bytes whose value tells the sender: every byte of sender k is k modulo `senders`, so the bytes of each
// sender can be picked out of any interleaving.
QByteArray SenderBytes(qsizetype size, int k, int senders) {
    // The seed depends on k, so two senders differ in their sequence as well as in their
    // remainder.
    QByteArray bytes = SeededBytes(size, 100 + k);
    // Rounded down so that the largest result still fits in a byte. With 5 senders there are 51
    // classes, and the top value is 50 * 5 + 4 = 254. For sender 3, a seeded byte of 200 becomes
    // (200 % 51) * 5 + 3 = 238, and 238 % 5 is 3 again.
    const int classes = 256 / senders;
    for (char& byte : bytes)
        byte = static_cast<char>((static_cast<uchar>(byte) % classes) * senders + k);
    return bytes;
}
} // namespace

TEST_F(E2e, ClientMode_SigtermWritesEveryReceivedByteAndSavesTheSettings) {
    LoopbackSource source;
    ASSERT_TRUE(source.Listening());
    const QString folder = vantrel.CaptureFolder();
    // Taken before the start, so no byte can arrive in an hour earlier than this one.
    const QDateTime firstHour = GpsNow();
    ASSERT_TRUE(vantrel.Start(ClientArgs(QStringLiteral("clnt"), source.Port(), QStringLiteral("30"), folder)));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    QTcpSocket* link = source.WaitForNewLiveConnection(0);
    ASSERT_NE(link, nullptr) << Describe();

    const QByteArray sent = SeededBytes(8 * 1024 * 1024, 1);
    // The signal must not come before the program has read everything; otherwise a short capture
    // could not be told from data that was still on its way.
    ASSERT_TRUE(SendAndWaitUntilRead(*link, sent)) << Describe();
    const QDateTime lastHour = GpsNow();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
    // Named after the GPS hour of arrival, which lies between the two readings.
    for (const QString& name : CaptureFiles(folder))
        EXPECT_TRUE(name == CaptureName(QStringLiteral("clnt"), firstHour) ||
                    name == CaptureName(QStringLiteral("clnt"), lastHour))
            << name.toStdString();

    // Read after the exit, when the program can no longer change the file.
    const IniContents ini = ReadIni(vantrel.SettingsPath());
    EXPECT_EQ(ini.value(QStringLiteral("vantrel")).value(QStringLiteral("lastsite")), QStringLiteral("clnt"));
    const auto site = ini.value(QStringLiteral("vantrel_clnt"));
    // Zero stands for client mode here; the server tests expect "1" under the same key.
    EXPECT_EQ(site.value(QStringLiteral("server")), QStringLiteral("0"));
    EXPECT_EQ(site.value(QStringLiteral("ip")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(site.value(QStringLiteral("port")), QString::number(source.Port()));
    EXPECT_EQ(site.value(QStringLiteral("outpath")), folder);
    EXPECT_EQ(site.value(QStringLiteral("log2file")), QStringLiteral("1"));
    EXPECT_EQ(site.value(QStringLiteral("timeout")), QStringLiteral("30"));
}

TEST_F(E2e, ServerMode_FiveClientsAtOnceEachKeepAllTheirBytesInOrder) {
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("five"), QStringLiteral("-d"),
                                              folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    // Taken once the server is up, so that disconnects logged during the start do not count
    // towards the five awaited below.
    const int disconnectsBefore = vantrel.CountInLog(ServerDisconnect);

    constexpr int Senders = 5;
    std::array<QTcpSocket, Senders> senders;
    std::array<QByteArray, Senders> sent;
    for (int k = 0; k < Senders; ++k) {
        // The lengths differ by 977 bytes from one sender to the next, from 1048576 for sender 0
        // to 1052484 for sender 4, so the streams neither end together nor share a round size.
        sent[k] = SenderBytes(1024 * 1024 + 977 * k, k, Senders);
        ASSERT_TRUE(ConnectToProgram(senders[k], port)) << k << Describe();
    }
    // All five write before any is waited on, so their bytes arrive interleaved.
    for (int k = 0; k < Senders; ++k)
        ASSERT_EQ(senders[k].write(sent[k]), sent[k].size());
    // Waiting on all senders in one condition keeps every socket served by the event loop; waiting
    // on them one after another would make no promise about the interleaving.
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(senders.begin(), senders.end(), [](QTcpSocket& s) { return PeerHasReadAll(s); });
    })) << Describe();
    for (QTcpSocket& sender : senders)
        sender.close();
    // Five more disconnect lines mean that the program has dealt with the end of each connection
    // before it is told to stop.
    ASSERT_TRUE(WaitUntil([&] { return vantrel.CountInLog(ServerDisconnect) >= disconnectsBefore + Senders; }))
        << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    const QByteArray captured = Captured(folder);
    qsizetype total = 0;
    for (int k = 0; k < Senders; ++k) {
        // Picks this sender's bytes out in the order of the capture. The cast to uchar is needed
        // because a plain char may be negative, and a negative remainder would match no sender.
        // Every byte value leaves a remainder from 0 to 4, so a byte that nobody sent also lands
        // in one of the five comparisons and fails it.
        QByteArray ofSender;
        for (const char byte : captured)
            if (static_cast<uchar>(byte) % Senders == k)
                ofSender += byte;
        EXPECT_TRUE(ofSender == sent[k]) << "sender " << k << ": " << FirstDifference(ofSender, sent[k]);
        total += sent[k].size();
    }
    EXPECT_EQ(captured.size(), total);
}

TEST_F(E2e, ClientMode_SilentSourceIsRestartedAndACaptureAcrossRestartsLosesNothing) {
    LoopbackSource source;
    ASSERT_TRUE(source.Listening());
    const QString folder = vantrel.CaptureFolder();
    // A time-out of 1 keeps the silent stretches of this test short.
    ASSERT_TRUE(vantrel.Start(ClientArgs(QStringLiteral("slnt"), source.Port(), QStringLiteral("1"), folder)));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();

    QTcpSocket* first = source.WaitForNewLiveConnection(0);
    ASSERT_NE(first, nullptr) << Describe();
    const QByteArray beforeSilence = SeededBytes(300 * 1000, 11);
    ASSERT_TRUE(SendAndWaitUntilRead(*first, beforeSilence)) << Describe();

    // The source goes silent for longer than the time-out: the program restarts the link.
    int accepted = source.Accepted();
    // The accept count was read before this wait, so a reconnect that comes in before the log line
    // is noticed still counts as new.
    ASSERT_TRUE(vantrel.WaitForLog(Unresponsive)) << Describe();
    QTcpSocket* second = source.WaitForNewLiveConnection(accepted);
    ASSERT_NE(second, nullptr) << Describe();
    const QByteArray afterRestart = SeededBytes(200 * 1000, 12);
    ASSERT_TRUE(SendAndWaitUntilRead(*second, afterRestart)) << Describe();

    // The source goes away, and comes back once the program has tried again in its absence.
    const int restartsBefore = vantrel.CountInLog(Unresponsive);
    source.CloseAll();
    // Needs a count above the earlier one: the message is already in the log from the first
    // restart, so merely finding it would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return vantrel.CountInLog(Unresponsive) > restartsBefore; })) << Describe();
    // Read again while the source is closed, so that the third link has to be one made after the
    // reopening.
    accepted = source.Accepted();
    ASSERT_TRUE(source.Reopen());
    QTcpSocket* third = source.WaitForNewLiveConnection(accepted);
    ASSERT_NE(third, nullptr) << Describe();
    const QByteArray afterReopen = SeededBytes(100 * 1000, 13);
    ASSERT_TRUE(SendAndWaitUntilRead(*third, afterReopen)) << Describe();

    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    // Each part was read in full before its link was given up, so the capture must be the three
    // parts joined in this order, with no gap or repeat at the seams.
    const QByteArray sent = beforeSilence + afterRestart + afterReopen;
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}

TEST_F(E2e, ServerMode_StampsAndNamesByUtcPlusTheGpsOffsetInAnyTimeZone) {
    // A POSIX zone string counts hours west of Greenwich as positive, so this zone runs 5 hours 30
    // minutes ahead of UTC. A stamp made from local time would miss the window below by 19800
    // seconds.
    vantrel.SetEnvironment(QStringLiteral("TZ"), QStringLiteral("XST-5:30"));
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("gpst"), QStringLiteral("-d"),
                                              folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();

    const QDateTime before = QDateTime::currentDateTimeUtc();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    const QByteArray sent = SeededBytes(10000, 50);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    // The stamp stands on the "TCPServer connects:" line and the client's port two lines further
    // down. The port ties the match to this connection, and the lookahead keeps port 4123 from
    // matching 41234.
    const QRegularExpression connectLine(QStringLiteral("(\\d{1,2} \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d) GPS  TCPServer "
                                                        "connects:[^\\n]*\\n[^\\n]*\\n[^\\n]*port: %1(?!\\d)")
                                             .arg(sender.localPort()));
    QRegularExpressionMatch line;
    // The assignment inside the condition keeps the successful match for use after the wait; the
    // match holds its own copy of the log text.
    ASSERT_TRUE(WaitUntil([&] { return (line = connectLine.match(vantrel.LogText())).hasMatch(); })) << Describe();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    Terminate();

    // The line was logged between the two readings; its stamp shows whole seconds.
    QDateTime stamp = QLocale::c().toDateTime(line.captured(1), QStringLiteral("d MMM yyyy HH:mm:ss"));
    // The text names no zone, so it is parsed as local time. This relabels the same digits as UTC,
    // the form in which the shifted readings below are held.
    stamp.setTimeZone(QTimeZone::utc());
    // The milliseconds are cut off because the stamp has none. With a reading at 05.700 and a
    // connection at 05.900 the stamp says 05, which would otherwise seem to lie before the
    // reading.
    const QDateTime earliest = before.addSecs(DefaultGpsOffsetSeconds).addMSecs(-before.time().msec());
    EXPECT_GE(stamp, earliest) << line.captured(1).toStdString();
    EXPECT_LE(stamp, after.addSecs(DefaultGpsOffsetSeconds)) << line.captured(1).toStdString();
    EXPECT_TRUE(Captured(folder) == sent);
    for (const QString& name : CaptureFiles(folder))
        EXPECT_TRUE(name == CaptureName(QStringLiteral("gpst"), before.addSecs(DefaultGpsOffsetSeconds)) ||
                    name == CaptureName(QStringLiteral("gpst"), after.addSecs(DefaultGpsOffsetSeconds)))
            << name.toStdString();
}

// The wall clock runs ten times as fast from shortly before a GPS hour, in a time zone away from UTC. Bytes
// sent before the hour must all be in the old hour's file, bytes sent after it in the new one's.
struct HourChange {
    // Becomes part of the test's name, so it must be unique among the rows and made of letters,
    // digits or underscores.
    const char* name;
    // The first second of the new hour in GPS time, labelled as UTC so that no zone shift enters
    // the arithmetic.
    QDateTime gpsHour;
    const char* oldFile;
    const char* newFile;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name with it; otherwise
// a failure would show the raw bytes of the struct.
void PrintTo(const HourChange& c, std::ostream* os) {
    *os << c.name;
}

class GpsHourChange : public E2e, public ::testing::WithParamInterface<HourChange> {};

TEST_P(GpsHourChange, SplitsTheStreamIntoTheFilesOfBothHours) {
    // A missing library fails the test instead of skipping it, so the hour change cannot go
    // untested unnoticed.
    ASSERT_FALSE(QStringLiteral(VANTREL_LIBFAKETIME).isEmpty() ||
                 QStringLiteral(VANTREL_LIBFAKETIME).endsWith(QStringLiteral("NOTFOUND")))
        << "libfaketime is missing: install the faketime package";
    // At this speed the lead of 50 fake seconds lasts 5 real ones, and a margin of 5 lasts half a
    // real second.
    constexpr int Speed = 10;
    constexpr double LeadSeconds = 50; // fake seconds from the start to the hour
    constexpr double Margin = 5;       // fake seconds kept clear on each side of the hour
    constexpr double After = 12;       // fake seconds of sending after the hour
    const HourChange& c = GetParam();
    const qint64 hour = c.gpsHour.toSecsSinceEpoch();

    vantrel.SetEnvironment(QStringLiteral("TZ"), QStringLiteral("XST-5:30"));
    // The faked clock is UTC, so the GPS offset is taken off as well as the lead. For a GPS hour
    // of 01:00:00 the program starts at GPS time 00:59:10.
    vantrel.FakeWallClock(hour - DefaultGpsOffsetSeconds - static_cast<qint64>(LeadSeconds), Speed);
    QElapsedTimer sinceStart;
    sinceStart.start();
    const QString folder = vantrel.CaptureFolder();
    const quint16 port =
        vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("hour"), QStringLiteral("-t"), QStringLiteral("600"),
                             QStringLiteral("-d"), folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();

    // The program's GPS time, read off the log line of this connection, pins its clock to ours: its clock runs
    // fast from the moment the preloaded library starts, which a loaded machine may delay by a second or more.
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    // Read right after connecting, because an error here counts tenfold: 100 ms between this
    // reading and the program's stamp shift the estimate by a whole fake second. The margin has to
    // absorb that.
    const qint64 connectedAtMs = sinceStart.elapsed();
    const QRegularExpression connectLine(
        QStringLiteral("(\\d\\d):(\\d\\d):(\\d\\d) GPS  TCPServer connects:[^\\n]*\\n[^\\n]*\\n[^\\n]*port: %1(?!\\d)")
            .arg(sender.localPort()));
    QRegularExpressionMatch stamp;
    ASSERT_TRUE(WaitUntil([&] { return (stamp = connectLine.match(vantrel.LogText())).hasMatch(); })) << Describe();
    const int stampOfDay =
        stamp.captured(1).toInt() * 3600 + stamp.captured(2).toInt() * 60 + stamp.captured(3).toInt();
    // Seconds relative to the hour; the day is the one nearest to what the start alone predicts.
    const double predicted = -LeadSeconds + Speed * connectedAtMs / 1000.0;
    // Only the time of day is known, so a stamp before midnight looks almost a day late. In the
    // new-year row a stamp of 23:59:25 gives 86365; with a prediction of -35 the next line rounds
    // 86400 / 86400 to 1, takes one day off and leaves -35. In the other row 00:59:25 gives 3565 -
    // 3600 = -35 at once, and nothing is taken off.
    double stampRelative = stampOfDay - c.gpsHour.time().msecsSinceStartOfDay() / 1000;
    stampRelative -= 86400 * std::round((stampRelative - predicted) / 86400);
    // The stamp shows whole seconds: the middle of its second is taken.
    const auto programSecondsPastHour = [&] {
        // Two real seconds after a stamp of -35 this gives -35 + 0.5 + 20 = -14.5.
        return stampRelative + 0.5 + Speed * (sinceStart.elapsed() - connectedAtMs) / 1000.0;
    };
    // On a machine this slow the first loop would send nothing, and the test stops here with the
    // reason.
    ASSERT_LT(programSecondsPastHour(), -Margin) << "the program came up too late to capture before the hour";

    QByteArray beforeHour, afterHour;
    quint32 seed = 1;
    // The clock is meant to end this loop; the count only bounds it. The seed runs on into the
    // second loop, so no chunk is sent twice with the same seed and a chunk in the wrong file
    // cannot pass for the right one.
    for (int i = 0; i < 5000 && programSecondsPastHour() < -Margin; ++i) {
        const QByteArray chunk = SeededBytes(4096 + i % 1000, seed++);
        ASSERT_EQ(sender.write(chunk), chunk.size());
        beforeHour += chunk;
        // Runs the event loop so the socket can send what was written; each pause is 0.2 fake
        // seconds.
        QTest::qWait(20);
    }
    // Nothing is sent from 5 fake seconds before the hour to 5 after it, so an error in the clock
    // estimate below that cannot put a chunk on the wrong side.
    ASSERT_TRUE(WaitUntil([&] { return PeerHasReadAll(sender) && programSecondsPastHour() >= Margin; })) << Describe();
    for (int i = 0; i < 5000 && programSecondsPastHour() < After; ++i) {
        const QByteArray chunk = SeededBytes(4096 + i % 1000, seed++);
        ASSERT_EQ(sender.write(chunk), chunk.size());
        afterHour += chunk;
        QTest::qWait(20);
    }
    ASSERT_TRUE(WaitUntil([&] { return PeerHasReadAll(sender); })) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    // Exactly two files, the old hour's first. In the new-year row plain name order would put
    // hour001a before hour365x, so the list is expected in order of time.
    EXPECT_EQ(CaptureFiles(folder), (QStringList{QString::fromLatin1(c.oldFile), QString::fromLatin1(c.newFile)}));
    const QByteArray oldHour = ReadWholeFile(QDir(folder).filePath(QString::fromLatin1(c.oldFile)));
    const QByteArray newHour = ReadWholeFile(QDir(folder).filePath(QString::fromLatin1(c.newFile)));
    EXPECT_TRUE(oldHour == beforeHour) << FirstDifference(oldHour, beforeHour);
    EXPECT_TRUE(newHour == afterHour) << FirstDifference(newHour, afterHour);
}

// The names hold the day of the year and a letter for the hour. 1 March 2026 is day 31 + 28 + 1 =
// 60, where 00:00 is "a" and 01:00 is "b"; the last hour of 2025 is day 365, "x".
INSTANTIATE_TEST_SUITE_P(E2e, GpsHourChange,
                         ::testing::Values(HourChange{"WithinADay", QDateTime(QDate(2026, 3, 1), QTime(1, 0), Qt::UTC),
                                                      "hour060a_2026.cap", "hour060b_2026.cap"},
                                           HourChange{"IntoANewYear",
                                                      QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
                                                      "hour365x_2025.cap", "hour001a_2026.cap"}),
                         [](const ::testing::TestParamInfo<HourChange>& row) { return std::string(row.param.name); });

// An independent sender that closes as soon as its last byte is out, so the end of stream arrives right
// behind the data; then the program is ended by each of the signals that must close it as Exit does.
class TerminationSignal : public E2e, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignal, EndsCleanlyWithEveryByteOfASenderThatClosedAtOnce) {
    ASSERT_FALSE(QStringLiteral(VANTREL_SOCAT).isEmpty() ||
                 QStringLiteral(VANTREL_SOCAT).endsWith(QStringLiteral("NOTFOUND")))
        << "socat is missing: install the socat package";
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("sgnl"), QStringLiteral("-d"),
                                              folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    const int disconnectsBefore = vantrel.CountInLog(ServerDisconnect);

    // One byte over 3 MiB, so the data does not end on a round block size. The signal number in
    // the seed gives each signal its own data.
    const QByteArray sent = SeededBytes(3 * 1024 * 1024 + 1, 40 + GetParam());
    const QString dataFile = vantrel.Home() + QStringLiteral("/sent.bin");
    {
        // The inner scope closes the file, and so flushes it, before socat opens it for reading.
        QFile file(dataFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(sent) == sent.size());
    }
    QProcess socat;
    // With "-u" socat copies one way only, from the file to the socket, and ends at the end of the
    // file.
    socat.start(QStringLiteral(VANTREL_SOCAT), {QStringLiteral("-u"), QStringLiteral("OPEN:") + dataFile,
                                                QStringLiteral("TCP:127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(WaitUntil([&] { return socat.state() == QProcess::NotRunning; })) << "socat did not finish";
    ASSERT_EQ(socat.exitCode(), 0) << socat.readAllStandardError().toStdString();
    // The disconnect is handled once every byte before it has been read.
    ASSERT_TRUE(WaitUntil([&] { return vantrel.CountInLog(ServerDisconnect) > disconnectsBefore; })) << Describe();

    vantrel.Signal(GetParam());
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    // A process killed by the signal itself would not count as a normal exit, so this and the exit
    // code show that the program handled the signal.
    ASSERT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
    EXPECT_EQ(ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_sgnl")).value(QStringLiteral("server")),
              QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, TerminationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const ::testing::TestParamInfo<int>& row) {
        // Names the instances after the signals; without this they would be told apart only by
        // their index.
        return std::string(row.param == SIGTERM ? "SIGTERM" : row.param == SIGINT ? "SIGINT" : "SIGHUP");
    });
