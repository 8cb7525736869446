/*
 * Checks how the text of an options file becomes command-line arguments, and how those arguments
 * then compete with the stored settings. The first two tests call the parser and the reader
 * directly and look at the returned arguments or error. The tests on the window write an options
 * file, and an ini file where stored values matter, before they create the window with a command
 * line that names the options file. They then compare the window's fields or its printed settings
 * with the source that should have won.
 */
#include "WindowFixture.h"

#include <QLineEdit>

#include "uOptionsFile.h"

namespace {
// Written as an operator would, under the test's own home.
QString WriteOptionsFile(const QTemporaryDir& home, const QByteArray& text) {
    const QString path = home.path() + QStringLiteral("/abcd.conf");
    QFile file(path);
    // A fatal ASSERT can only be used in a function that returns void, so a failed open is
    // recorded here and the path is still returned.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    // The file object closes on return, which flushes the text, so the window created next reads
    // the whole of it.
    return path;
}
} // namespace

TEST(OptionsFile, SplitsEachLineAsTheCommandLineGivesItsArguments) {
    const struct {
        const char* text;
        QStringList arguments; // when error is empty
        // An empty string marks a case that must parse; anything else is the start of the expected
        // message.
        const char* error;     // what the message must hold, with the file and line
    } cases[] = {
        {"--keep-days 30\n-t 20\n+a\n", {"--keep-days", "30", "-t", "20", "+a"}, ""},
        {"# a comment\n\n   # indented comment\n\t\n-server\n", {"-server"}, ""},
        {"--keep-days 30   \t\n-p\t4001\r\n", {"--keep-days", "30", "-p", "4001"}, ""},
        {"--on-event '/usr/local/bin/alert --all'\n", {"--on-event", "/usr/local/bin/alert --all"}, ""},
        {"--on-event \"/bin/alert \\\"a b\\\" c\\\\d\"\n", {"--on-event", "/bin/alert \"a b\" c\\d"}, ""},
        // Inside single quotes nothing is special; outside quotes a backslash is just a character.
        {"--on-event 'say \\\"x\\\"'\n", {"--on-event", "say \\\"x\\\""}, ""},
        {"-d /srv/a\\b/\n", {"-d", "/srv/a\\b/"}, ""},
        // No shell: variables, globs and command substitution stay as written.
        {"--on-hour-complete $HOME/*.sh`id`$(id)\n", {"--on-hour-complete", "$HOME/*.sh`id`$(id)"}, ""},
        {"--http ''\n--metrics-file \"\"\n", {"--http", "", "--metrics-file", ""}, ""},
        {"--on-event x'y z'\"w\"\n", {"--on-event", "xy zw"}, ""},
        {"-t 20 # not a comment here\n", {}, "F:1: one option per line"},
        {"-server\n--on-event 'alert --all\n", {}, "F:2: the quote (') at column 12 is not closed"},
        {"-server\n\n--on-event \"alert \\\"\n", {}, "F:3: the quote (\") at column 12 is not closed"},
        {"-server\n# fine\n--kepe-days 30\n", {}, "F:3: unknown option '--kepe-days'"},
        {"--keep-days 7d\n", {}, "F:1: --keep-days '7d' is not valid (a whole number of days"},
        {"--http 127.0.0.1\n", {}, "F:1: --http '127.0.0.1' is not valid"},
        {"-t\n", {}, "F:1: -t needs a value"},
        {"+a now\n", {}, "F:1: one option per line"},
        {"--help\n", {}, "F:1: --help is taken from the command line only"},
        {"--options-file other.conf\n", {}, "F:1: --options-file is taken from the command line only"},
        {"VANTREL_ARGS=-server -p 4001\n", {}, "F:1: unknown option 'VANTREL_ARGS=-server'"},
    };
    for (const auto& c : cases) {
        const TOptionsFile file = ParseOptionsFile(QStringLiteral("F"), QString::fromUtf8(c.text));
        if (*c.error == '\0') {
            EXPECT_EQ(file.error, QString()) << c.text;
            EXPECT_EQ(file.arguments, c.arguments) << c.text;
        } else {
            // Only the start is compared, which is why some expected texts stop inside an open
            // bracket.
            EXPECT_TRUE(file.error.startsWith(QString::fromUtf8(c.error)))
                << c.text << " gave " << file.error.toStdString();
            // One bad line discards the good ones as well: "-server" before the unknown
            // "--kepe-days" is not handed back.
            EXPECT_EQ(file.arguments, QStringList()) << c.text;
        }
    }
}

TEST(OptionsFile, AFileThatCannotBeReadIsNamed) {
    QTemporaryDir dir;
    // A folder where the file is expected: unreadable as a file whoever runs the test.
    const TOptionsFile file = ReadOptionsFile(dir.path());
    EXPECT_TRUE(file.error.startsWith(dir.path() + QStringLiteral(": the options file cannot be read")))
        << file.error.toStdString();
    // A path with no file behind it must give the same message as the folder above.
    const TOptionsFile missing = ReadOptionsFile(dir.path() + QStringLiteral("/none.conf"));
    EXPECT_TRUE(missing.error.contains(QStringLiteral("none.conf: the options file cannot be read")))
        << missing.error.toStdString();
}

// The stored values of the site and of the last site would fill every key the file leaves out.
TEST_F(Window, OptionsFile_EverySettingItLeavesOutIsTheDefaultNeverTheStoredOne) {
    // Each stored value differs from the default expected below, so a stored value that leaked
    // through would show: Port 4444 against 1001, Timeout 30 against 20.0.
    WriteIni("[Vantrel_abcd]\nServer=1\nPort=4444\nTimeout=30\nKeepDays=60\nMinFreeMB=700\nHttpListen=127.0.0.1:0\n"
             "Gzip=1\nNtripPassword=secret\n[Vantrel]\nLastSite=abcd\n");
    const QString conf = WriteOptionsFile(home, "# site abcd\n--keep-days 30\n");
    TfVantrel& w = Create({"-s", "abcd", "-d", capture, "--options-file", conf});
    w.FormShow();
    // The stored section has 60; 30 can only have come from the options file.
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("30"));
    EXPECT_EQ(w.ArchiveOptions.minFreeMB, QString());
    EXPECT_FALSE(w.ArchiveOptions.gzip);
    EXPECT_EQ(w.HttpListen, QString());
    EXPECT_EQ(w.eNtripPassword->text(), QString());
    EXPECT_EQ(w.cbType->currentIndex(), 0);
    EXPECT_EQ(w.ePort->text(), QStringLiteral("1001"));
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("20.0"));
}

// Arguments apply from left to right, with the file's options put in at the place where it is
// named. Keep-days goes 5, then 30 from the file; the time-out goes 9, then 40; min-free-mb goes
// 100 from the file, then 7 from the argument after it.
TEST_F(Window, OptionsFile_ItsOptionsStandWhereItIsNamedOnTheCommandLine) {
    const QString conf = WriteOptionsFile(home, "--keep-days 30\n--min-free-mb 100\n-t 40\n");
    TfVantrel& w = Create({"-s", "abcd", "--keep-days", "5", "-t", "9", "--options-file", conf, "--min-free-mb", "7"});
    w.FormShow();
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("30"));
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("40"));
    EXPECT_EQ(w.ArchiveOptions.minFreeMB, QStringLiteral("7"));
}

TEST_F(Window, PrintSettings_NamesWhereEachValueComesFromAndHidesThePassword) {
    WriteIni("[Vantrel_abcd]\nPort=4444\nKeepDays=60\nNtripPassword=secret\n[Vantrel]\nLastSite=abcd\n");
    const QString conf = WriteOptionsFile(home, "--keep-days 30\n-t 40\n--gzip\n");
    // A password left in the environment would be a further source and could change the origin
    // printed for NtripPassword.
    qunsetenv("VANTREL_NTRIP_PASSWORD");

    // Without an options file the stored values hold.
    const QStringList stored = Create({"--min-free-mb", "9", "--print-settings"}).PrintSettings();
    // No site is given on this command line, so abcd comes from LastSite and its section supplies
    // Port and KeepDays.
    for (const char* line :
         {"Site=abcd  (stored)", "Port=4444  (stored)", "KeepDays=60  (stored)", "MinFreeMB=9  (command line)",
          "HookTimeout=  (default)", "Timeout=20.0  (default)", "NtripPassword=set  (stored)"})
        EXPECT_TRUE(stored.contains(QString::fromLatin1(line))) << line << "\n" << stored.join('\n').toStdString();
    EXPECT_TRUE(stored.filter(QStringLiteral("secret")).isEmpty());
    // The first window has to go before the second is created; the printed lines are held by value
    // and outlive it.
    window.reset();

    const QStringList lines =
        Create({"--options-file", conf, "-s", "abcd", "--gzip-level", "3", "--print-settings"}).PrintSettings();
    // With an options file named, the stored Port 4444 gives way to the default 1001, and the 9
    // given to the first window has left no trace in MinFreeMB.
    for (const char* line :
         {"Site=abcd  (command line)", "Port=1001  (default)", "KeepDays=30  (file)", "Timeout=40  (file)",
          "Gzip=1  (file)", "GzipLevel=3  (command line)", "MinFreeMB=  (default)", "NtripPassword=not set  (default)"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line << "\n" << lines.join('\n').toStdString();
    window.reset();
    // Printing saved nothing.
    EXPECT_EQ(ReadFile(iniPath),
              QByteArray("[Vantrel_abcd]\nPort=4444\nKeepDays=60\nNtripPassword=secret\n[Vantrel]\nLastSite=abcd\n"));
}
