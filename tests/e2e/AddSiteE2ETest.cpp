/*
 * Runs the built program once per table row with the arguments of a site instance and checks how
 * it ends and what it leaves on disk. The first test expects a refusal: exit code 2, a single line
 * on stderr, and neither settings nor capture folder. The second expects a start, stops the
 * program with SIGTERM and then looks for the log and the settings section under the site's name.
 * In both, WithConf puts the path of the row's options file into the arguments before Start.
 */
#include <QFile>

#include "E2eFixture.h"

// How a service instance is started, and how a wrong instance name or a missing options file is refused before
// anything is stored under a name no one meant.
namespace {
// %1 in an argument stands for the options file of the case; conf is its text, or null for no file.
QStringList WithConf(const QStringList& arguments, const QString& conf) {
    QStringList out;
    // Here conf is the file's path. Arguments without the marker bypass arg(), which would print a
    // warning when it finds no place to fill.
    for (const QString& argument : arguments)
        out << (argument.contains(QStringLiteral("%1")) ? argument.arg(conf) : argument);
    return out;
}
} // namespace

TEST_F(E2e, AddSite_AWrongInstanceOrAMissingOptionsFileExits2AndStoresNothing) {
    const struct {
        const char* what;
        QStringList arguments;
        const char* conf; // written to %1 first; null: there is no file
        // Either the whole line or, for a message that names the options file, the part after its
        // path; that part starts with a colon.
        QString stderrLine;
    } cases[] = {
        {"a typo'd instance name",
         {"--exact-site", "-s", "station1", "+l", "+a", "--options-file", "%1"},
         "-server\n",
         QStringLiteral("vantrel: the instance name 'station1' is not a site name: 4 characters of a-z, 0-9 and _, "
                        "e.g. 'stat'")},
        {"upper case, which -s alone would lower",
         {"--exact-site", "-s", "ABCD", "+a"},
         nullptr,
         QStringLiteral("vantrel: the instance name 'ABCD' is not a site name: 4 characters of a-z, 0-9 and _, "
                        "e.g. 'abcd'")},
        {"a short name, which -s alone would pad",
         {"--exact-site", "-s", "ab", "+a"},
         nullptr,
         QStringLiteral("vantrel: the instance name 'ab' is not a site name: 4 characters of a-z, 0-9 and _, "
                        "e.g. 'ab__'")},
        {"no instance name at all",
         {"--exact-site", "+a"},
         nullptr,
         QStringLiteral("vantrel: --exact-site needs the site's name as -s SITE")},
        {"a missing options file",
         {"--exact-site", "-s", "abcd", "+l", "+a", "--options-file", "%1"},
         nullptr,
         QStringLiteral(": the options file cannot be read: ")},
    };
    for (const auto& c : cases) {
        VantrelProcess run;
        // The path is set for every row, but the file is written only if the row has a text. The
        // missing-file row thus points at a path where nothing was put.
        const QString conf = run.Home() + QStringLiteral("/site.conf");
        if (c.conf) {
            ASSERT_TRUE(WriteTestFile(conf, c.conf));
        }
        // The capture folder is added after the substitution, so its path is passed on unchanged.
        ASSERT_TRUE(run.Start(WithConf(c.arguments, conf) + QStringList{"-d", run.CaptureFolder()})) << c.what;
        ASSERT_TRUE(run.WaitForExit()) << c.what << run.Describe().toStdString();
        EXPECT_TRUE(run.ExitedNormally()) << c.what << run.Describe().toStdString();
        EXPECT_EQ(run.ExitCode(), 2) << c.what << run.Describe().toStdString();
        const QStringList lines = run.Stderr().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Has to be fatal: lines[0] below would be out of range if stderr were empty.
        ASSERT_EQ(lines.size(), 1) << c.what << run.Describe().toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("vantrel: "))) << c.what << run.Describe().toStdString();
        EXPECT_TRUE(lines[0] == c.stderrLine || lines[0].contains(conf + c.stderrLine))
            << c.what << run.Describe().toStdString();
        EXPECT_FALSE(QFile::exists(run.SettingsPath())) << c.what;
        // The folder was named with -d, so its absence shows that the refusal came before any
        // storage was prepared.
        EXPECT_FALSE(QDir(run.CaptureFolder()).exists()) << c.what;
        EXPECT_EQ(run.Stdout(), QString()) << c.what;
    }
}

TEST_F(E2e, AddSite_AnExactSiteNameOrAFileOfCommentsStarts) {
    const struct {
        const char* what;
        QStringList arguments;
        const char* conf;
        // The name expected in the log's file name and in the settings section.
        QString site;
    } cases[] = {
        {"an exact site name", {"--exact-site", "-s", "abcd", "+l"}, nullptr, QStringLiteral("abcd")},
        {"digits and _", {"--exact-site", "-s", "k9_0", "+l"}, nullptr, QStringLiteral("k9_0")},
        {"the defaults, as the file of comments says",
         {"--exact-site", "-s", "ijkl", "+l", "--options-file", "%1"},
         "# ijkl: the defaults are wanted\n   # nothing else\n",
         QStringLiteral("ijkl")},
        {"an empty file", {"-s", "mnop", "+l", "--options-file", "%1"}, "", QStringLiteral("mnop")},
    };
    for (const auto& c : cases) {
        VantrelProcess run;
        const QString conf = run.Home() + QStringLiteral("/site.conf");
        // Tests the pointer, not the text: the row with "" gets an empty file, while nullptr means
        // no file at all.
        if (c.conf) {
            ASSERT_TRUE(WriteTestFile(conf, c.conf));
        }
        ASSERT_TRUE(run.Start(WithConf(c.arguments, conf) + QStringList{"-d", run.CaptureFolder()})) << c.what;
        // SIGTERM has to wait for the startup. Sent before the program handles it, the signal
        // would simply kill the process, and the check for a normal exit would fail.
        ASSERT_TRUE(run.WaitForStartup()) << c.what << run.Describe().toStdString();
        run.Signal(SIGTERM);
        ASSERT_TRUE(run.WaitForExit()) << c.what << run.Describe().toStdString();
        ASSERT_TRUE(run.ExitedNormally()) << c.what << run.Describe().toStdString();
        EXPECT_EQ(run.ExitCode(), 0) << c.what << run.Describe().toStdString();
        // A comment line of the options file taken for an argument would show up here.
        EXPECT_FALSE(run.LogText().contains(QStringLiteral("Unknown command-line option")))
            << c.what << run.Describe().toStdString();
        EXPECT_TRUE(QFile::exists(run.CaptureFolder() + c.site + QStringLiteral(".log"))) << c.what;
        // For "k9_0" the section is "vantrel_k9_0". If it is missing, value() gives an empty
        // section and the two checks below fail.
        const auto section = ReadIni(run.SettingsPath()).value(QStringLiteral("vantrel_") + c.site);
        // No row sets a port or a mode, so these are the defaults, and the file of comments must
        // not have changed them.
        EXPECT_EQ(section.value(QStringLiteral("port")), QStringLiteral("1001")) << c.what;
        EXPECT_EQ(section.value(QStringLiteral("server")), QStringLiteral("0")) << c.what;
        EXPECT_EQ(run.SanitizerReport(), QString()) << c.what;
    }
}
