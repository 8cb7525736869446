/*
 * Starts the program with different command lines and checks what they lead to: the mode it runs
 * in, the settings it saves, what it prints and how it exits. Saved settings are mostly read after
 * the program has ended, through helpers that parse the settings file anew at each call. Sockets
 * on the loopback address show whether the program connected or listened. Standard output is
 * compared with the log file to show that both carry the same lines in the same order.
 */
#include <QFile>

#include "E2eFixture.h"

namespace {
// Begins the line that a start writes to the log file, so counting it counts the runs that logged
// there.
const QString StartMarker = QStringLiteral("-----Vantrel");

// The site must be given in lower case, as the program stores it: "Ab1X" is found under
// vantrel_ab1x. A section that is not there gives an empty map, so a comparison fails on an empty
// string.
QMap<QString, QString> SiteSettings(const VantrelProcess& vantrel, const QString& site) {
    return ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_") + site);
}

// Reads the file at each call, so it can be polled while the program runs.
QString LastSite(const VantrelProcess& vantrel) {
    return ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel")).value(QStringLiteral("lastsite"));
}

// Physical lines without their line ends.
QStringList Lines(const QString& text) {
    QString plain = text;
    plain.remove(QLatin1Char('\r'));
    // Empty lines are dropped, so an index into the result is no line number of the text.
    return plain.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether `option` stands as a word of its own somewhere in `text`.
bool NamesOption(const QString& text, const QString& option) {
    // The option is escaped because the "+" of "+a" is an operator in a pattern. White space or a
    // line edge is required on both sides, so "-s" is not found inside "-server", nor "-h" inside
    // "--headless"; a word boundary would not do, since "-" and "+" are no word characters.
    return QRegularExpression(QStringLiteral("(^|\\s)") + QRegularExpression::escape(option) +
                                  QStringLiteral("(\\s|$)"),
                              QRegularExpression::MultilineOption)
        .match(text)
        .hasMatch();
}
} // namespace

TEST_F(E2e, CommandLine_ClientOptionsAreSavedAndAutoStartConnects) {
    LoopbackSource source;
    ASSERT_TRUE(source.Listening());
    const QString folder = vantrel.CaptureFolder();
    // Both modes are given on purpose: the later "-client" must win, which the saved "0" for the
    // server key shows below. The mixed case of the site name checks that it is stored in lower
    // case.
    ASSERT_TRUE(vantrel.Start({QStringLiteral("-s"), QStringLiteral("Ab1X"), QStringLiteral("-server"),
                               QStringLiteral("-client"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(source.Port()), QStringLiteral("-t"),
                               QStringLiteral("7.5"), QStringLiteral("-d"), folder, QStringLiteral("+l"),
                               QStringLiteral("+a")}));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    EXPECT_NE(source.WaitForNewLiveConnection(0), nullptr) << Describe();
    // The name is appended without a separator, so the folder's path must already end in one.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("ab1x.log")));
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    EXPECT_EQ(LastSite(vantrel), QStringLiteral("ab1x"));
    const auto site = SiteSettings(vantrel, QStringLiteral("ab1x"));
    EXPECT_EQ(site.value(QStringLiteral("server")), QStringLiteral("0"));
    EXPECT_EQ(site.value(QStringLiteral("ip")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(site.value(QStringLiteral("port")), QString::number(source.Port()));
    // The fraction must survive as written, neither rounded nor reformatted.
    EXPECT_EQ(site.value(QStringLiteral("timeout")), QStringLiteral("7.5"));
    EXPECT_EQ(site.value(QStringLiteral("outpath")), folder);
    EXPECT_EQ(site.value(QStringLiteral("log2file")), QStringLiteral("1"));
}

TEST_F(E2e, CommandLine_ServerOptionsAreSavedAndAutoStartListens) {
    const QString folder = vantrel.CaptureFolder();
    // StartServer adds "-server -p <port>" and proves the program listens there.
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("srv1"), QStringLiteral("-t"),
                                              QStringLiteral("45"), QStringLiteral("-d"), folder, QStringLiteral("-l"),
                                              QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    EXPECT_EQ(LastSite(vantrel), QStringLiteral("srv1"));
    const auto site = SiteSettings(vantrel, QStringLiteral("srv1"));
    EXPECT_EQ(site.value(QStringLiteral("server")), QStringLiteral("1"));
    EXPECT_EQ(site.value(QStringLiteral("port")), QString::number(port));
    EXPECT_EQ(site.value(QStringLiteral("timeout")), QStringLiteral("45"));
    EXPECT_EQ(site.value(QStringLiteral("outpath")), folder);
    // The command line has "-l" before "+l", so this holds only if the later of the two decides.
    EXPECT_EQ(site.value(QStringLiteral("log2file")), QStringLiteral("1"));
}

TEST_F(E2e, CommandLine_WithoutAutoStartNothingListensButTheSettingsAreSaved) {
    const QString folder = vantrel.CaptureFolder();
    // Chosen while nothing listens on it, so a refusal below tells about the program alone.
    const quint16 port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(
        vantrel.Start({QStringLiteral("-s"), QStringLiteral("idle"), QStringLiteral("-server"), QStringLiteral("-p"),
                       QString::number(port), QStringLiteral("-d"), folder, QStringLiteral("+l")}));
    // The start marker follows the auto start, so anything that would listen listens by now.
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // Connecting moves the socket out of this state at once, so coming back to it means that the
    // attempt has ended without a connection or that the link was closed again.
    ASSERT_TRUE(WaitUntil([&] { return probe.state() == QAbstractSocket::UnconnectedState; }))
        << "something listens on port " << port << Describe();
    // Tells a refusal, which means that nobody listens, from other ways for a connection to fail.
    EXPECT_EQ(probe.error(), QAbstractSocket::ConnectionRefusedError);
    // Polled before the program is ended, so the site must be saved while it runs and not just on
    // the way out.
    ASSERT_TRUE(WaitUntil([&] { return LastSite(vantrel) == QStringLiteral("idle"); })) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    EXPECT_EQ(SiteSettings(vantrel, QStringLiteral("idle")).value(QStringLiteral("server")), QStringLiteral("1"));
    EXPECT_EQ(vantrel.Stdout().count(QStringLiteral("Starting TCP Server")), 0) << Describe();
}

TEST_F(E2e, CommandLine_AutoStartAloneStartsTheStoredLastSite) {
    LoopbackSource source;
    ASSERT_TRUE(source.Listening());
    const QString folder = vantrel.CaptureFolder();
    // The first run only stores the settings: it has every option the second run needs except
    // "+a".
    ASSERT_TRUE(vantrel.Start({QStringLiteral("-s"), QStringLiteral("last"), QStringLiteral("-client"),
                               QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                               QString::number(source.Port()), QStringLiteral("-d"), folder, QStringLiteral("+l")}));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    Terminate();
    // The start marker comes after the auto start, so a connection attempt would have been made
    // before the program was ended.
    EXPECT_EQ(source.Accepted(), 0) << "connected without +a";

    // A second run with nothing but "+a" takes site, mode, address, port and folder from the settings.
    ASSERT_TRUE(vantrel.Start({QStringLiteral("+a")}));
    // The source has kept its port, so only the stored address and port can lead the second run to
    // it.
    ASSERT_NE(source.WaitForNewLiveConnection(0), nullptr) << Describe();
    // Two markers in one file show that the second run used the same site and folder, and that it
    // appended to the log instead of replacing it.
    ASSERT_TRUE(WaitUntil([&] {
        return QString::fromUtf8(ReadWholeFile(folder + QStringLiteral("last.log"))).count(StartMarker) == 2;
    })) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    EXPECT_EQ(LastSite(vantrel), QStringLiteral("last"));
}

TEST_F(E2e, Help_PrintsEveryOptionAndExitsWithZero) {
    ASSERT_TRUE(vantrel.Start({QStringLiteral("--help")}, false));
    // No signal is sent: the program has to end by itself within the wait.
    ASSERT_TRUE(vantrel.WaitForExit(EventWaitMs)) << Describe();
    ASSERT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QString help = vantrel.Stdout();
    // An option added to the program has to be added here too, as the test cannot find a missing
    // one by itself. "+l" and "-l" are looked for separately because they are different options.
    for (const char* option :
         {"-client", "-server", "-d", "-s", "-i", "-h", "-p", "-t", "+a", "+m", "+l", "-l", "--headless", "--version"})
        EXPECT_TRUE(NamesOption(help, QString::fromLatin1(option))) << option << " missing from:\n"
                                                                    << help.toStdString();
    // Asking for help must not save the shown defaults as the last site of the next unattended start.
    EXPECT_FALSE(QFile::exists(vantrel.SettingsPath())) << "help started the program";
}

TEST_F(E2e, Version_PrintsNameAndVersionAndExitsWithZero) {
    ASSERT_TRUE(vantrel.Start({QStringLiteral("--version")}, false));
    ASSERT_TRUE(vantrel.WaitForExit(EventWaitMs)) << Describe();
    ASSERT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QString out = vantrel.Stdout();
    EXPECT_TRUE(out.contains(QStringLiteral("Vantrel"), Qt::CaseInsensitive)) << out.toStdString();
    // The version comes from the build, so the test needs no change when it is raised.
    EXPECT_TRUE(out.contains(QStringLiteral(VANTREL_VERSION))) << out.toStdString();
    EXPECT_FALSE(QFile::exists(vantrel.SettingsPath())) << "version started the program";
}

TEST_F(E2e, UnknownOption_IsNamedInTheLogAndTheOtherOptionsStillApply) {
    const QString folder = vantrel.CaptureFolder();
    // "--server" with two dashes is the unknown one. "-9" also starts with a dash but is the value
    // of "-t", so it must be stored and not warned about.
    ASSERT_TRUE(vantrel.Start({QStringLiteral("-s"), QStringLiteral("unkn"), QStringLiteral("--server"),
                               QStringLiteral("-p"), QStringLiteral("4321"), QStringLiteral("-t"), QStringLiteral("-9"),
                               QStringLiteral("-d"), folder, QStringLiteral("+l")}));
    ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
    // Waits for the argument to be printed before the program is ended.
    ASSERT_TRUE(vantrel.WaitForStdout(QStringLiteral("--server"))) << Describe();
    Terminate();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();

    // One warning, for the one unknown argument; the values of known options are no options.
    const QStringList warnings =
        Lines(vantrel.Stdout()).filter(QStringLiteral("Unknown command-line option"), Qt::CaseInsensitive);
    // An assertion and not an expectation, because the next line reads the first element and would
    // fail on an empty list.
    ASSERT_EQ(warnings.size(), 1) << Describe();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("--server"))) << warnings[0].toStdString();
    const auto site = SiteSettings(vantrel, QStringLiteral("unkn"));
    // Still client mode, so "--server" was not taken for "-server".
    EXPECT_EQ(site.value(QStringLiteral("server")), QStringLiteral("0"));
    EXPECT_EQ(site.value(QStringLiteral("port")), QStringLiteral("4321"));
    EXPECT_EQ(site.value(QStringLiteral("timeout")), QStringLiteral("-9"));
}

TEST_F(E2e, Headless_EveryLogLineAlsoReachesStandardOutputAsItHappens) {
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("hdls"), QStringLiteral("-d"),
                                              folder, QStringLiteral("+l"), QStringLiteral("+a")});
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port)) << Describe();
    ASSERT_TRUE(SendAndWaitUntilRead(sender, SeededBytes(1000, 31))) << Describe();
    // Counted before the sender closes, so the line awaited next has to come from this disconnect.
    const int before = vantrel.Stdout().count(QStringLiteral("Client disconnects from server socket."));
    sender.close();
    // Seen while the program runs: each line is flushed as it is logged, not when the program ends.
    ASSERT_TRUE(WaitUntil([&] {
        return vantrel.Stdout().count(QStringLiteral("Client disconnects from server socket.")) > before;
    })) << Describe();
    // Rules out that the line appeared only because the program ended and flushed its output.
    ASSERT_TRUE(vantrel.Running());
    Terminate();

    // Every line of the log file (but the start marker, which goes to the file alone) is on standard output,
    // in the same order.
    const QStringList out = Lines(vantrel.Stdout());
    // The lookahead drops lines that begin with the marker and keeps the rest unchanged.
    const QStringList file =
        Lines(vantrel.LogFileText()).filter(QRegularExpression(QStringLiteral("^(?!-----Vantrel)")));
    ASSERT_FALSE(file.isEmpty()) << Describe();
    qsizetype at = 0;
    for (const QString& line : file) {
        // Each search starts behind the last match, which checks the order and lets lines that are
        // not in the file stand in between. For file lines A, B, A and output A, X, B, A the
        // matches are 0, 2 and 3.
        at = out.indexOf(line, at);
        ASSERT_GE(at, 0) << "missing from standard output: " << line.toStdString() << Describe();
        // Without this step a line logged twice would match the same output line again, and a lost
        // repeat would go unnoticed.
        ++at;
    }
    // So is a line logged before the log file may be written.
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const QString& line) {
        // Compares the end of the line only, so anything printed in front of the text does not
        // matter.
        return line.endsWith(QStringLiteral("Vantrel  Ver: ") + QStringLiteral(VANTREL_VERSION));
    })) << Describe();
}
