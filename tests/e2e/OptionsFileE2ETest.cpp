/*
 * Runs the program with an options file and checks which value wins, where it came from and what
 * is stored for the next start. Results are read from the printed settings, the exit code and the
 * stored settings file. Several starts share one home and data folder, so what one run stored is
 * there for the next.
 */
#include <QFile>
#include <QRegularExpression>

#include "E2eFixture.h"

// An option taken out of the file is off at the next start, though the settings file stored it.
TEST_F(E2e, OptionsFile_AnOptionRemovedFromTheFileIsOffAtTheNextStart) {
    const QString conf = vantrel.Home() + QStringLiteral("/abcd.conf");
    const QStringList arguments{"-s", "abcd", "-d", vantrel.CaptureFolder(), "+l", "--options-file", conf};
    ASSERT_TRUE(WriteTestFile(conf, "# abcd\n-server\n--listen 127.0.0.1\n--keep-days 30\n--http 127.0.0.1:0\n"));
    RunOnce(vantrel, arguments);
    EXPECT_TRUE(vantrel.LogText().contains(QStringLiteral("HTTP endpoint listening on 127.0.0.1:"))) << Describe();
    // Makes sure that 30 really was stored. Otherwise an empty value after the third start would
    // prove nothing.
    EXPECT_EQ(ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_abcd")).value(QStringLiteral("keepdays")),
              QStringLiteral("30"));

    ASSERT_TRUE(WriteTestFile(conf, "# abcd\n-server\n--listen 127.0.0.1\n"));
    // A new process object, pointed at the first one's home and data folders so that it meets the
    // stored 30. It only prints: the option missing from the file must show as the default, not as
    // the stored value.
    VantrelProcess again;
    again.SetEnvironment(QStringLiteral("HOME"), vantrel.Home());
    again.SetEnvironment(QStringLiteral("XDG_DATA_HOME"), vantrel.DataHome());
    ASSERT_TRUE(again.Start(arguments + QStringList{"--print-settings"}));
    ASSERT_TRUE(again.WaitForExit()) << again.Describe().toStdString();
    EXPECT_EQ(again.ExitCode(), 0) << again.Describe().toStdString();
    const QStringList printed = again.Stdout().split(QLatin1Char('\n'));
    EXPECT_TRUE(printed.contains(QStringLiteral("KeepDays=  (default)"))) << again.Describe().toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("HttpListen=  (default)"))) << again.Describe().toStdString();

    // Printing stores nothing, so a full start is needed to see the old values cleared from the
    // settings file and no HTTP endpoint opened.
    VantrelProcess third;
    third.SetEnvironment(QStringLiteral("HOME"), vantrel.Home());
    third.SetEnvironment(QStringLiteral("XDG_DATA_HOME"), vantrel.DataHome());
    RunOnce(third, arguments);
    EXPECT_FALSE(third.Stdout().contains(QStringLiteral("HTTP endpoint"))) << third.Describe().toStdString();
    const auto abcd = ReadIni(third.SettingsPath()).value(QStringLiteral("vantrel_abcd"));
    EXPECT_TRUE(abcd.value(QStringLiteral("keepdays")).isEmpty())
        << abcd.value(QStringLiteral("keepdays")).toStdString();
    EXPECT_TRUE(abcd.value(QStringLiteral("httplisten")).isEmpty());
    EXPECT_EQ(third.SanitizerReport(), QString());
}

TEST_F(E2e, PrintSettings_ShowsEachSourceHidesThePasswordAndStartsNothing) {
    const QString conf = vantrel.Home() + QStringLiteral("/abcd.conf");
    // The quotes keep "field crew" together as one value and are not part of it, as the expected
    // NtripUser line shows.
    ASSERT_TRUE(WriteTestFile(conf, "-ntrip\n--mountpoint MOUNT1\n--ntrip-user 'field crew'\n--keep-days 30\n"));
    vantrel.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), QStringLiteral("hunter2"));
    ASSERT_TRUE(vantrel.Start({"--options-file", conf, "-s", "abcd", "-p", "2102", "+a", "--print-settings"}));
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    EXPECT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QString out = vantrel.Stdout();
    // Whole lines are compared, so value and source must both be right. The password line says
    // only that one is set.
    for (const char* line :
         {"Site=abcd  (command line)", "Server=2  (file)", "Port=2102  (command line)", "IP=127.0.0.1  (default)",
          "NtripMountpoint=MOUNT1  (file)", "NtripUser=field crew  (file)", "KeepDays=30  (file)", "Gzip=0  (default)",
          "NtripPassword=set  (environment)"})
        EXPECT_TRUE(out.split(QLatin1Char('\n')).contains(QString::fromLatin1(line))) << line << "\n" << Describe();
    EXPECT_FALSE(out.contains(QStringLiteral("hunter2"))) << Describe();
    EXPECT_FALSE(vantrel.Stderr().contains(QStringLiteral("hunter2"))) << Describe();
    // No capture started, no settings stored.
    EXPECT_FALSE(out.contains(QStringLiteral("Connect"))) << Describe();
    EXPECT_FALSE(QFile::exists(vantrel.SettingsPath()));
}

TEST_F(E2e, OptionsFile_AFaultStopsTheStartNamingTheFileAndLine) {
    const QString conf = vantrel.Home() + QStringLiteral("/abcd.conf");
    ASSERT_TRUE(WriteTestFile(conf, "-server\n\n--keep-days 7d\n"));
    ASSERT_TRUE(vantrel.Start({"-s", "abcd", "--options-file", conf, "+a"}));
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    EXPECT_TRUE(vantrel.ExitedNormally()) << Describe();
    // A normal exit with code 2 tells a refused start from a crash, and nothing may have been
    // stored by then.
    EXPECT_EQ(vantrel.ExitCode(), 2) << Describe();
    EXPECT_TRUE(vantrel.Stderr().contains(conf + QStringLiteral(":3: --keep-days '7d' is not valid"))) << Describe();
    EXPECT_FALSE(QFile::exists(vantrel.SettingsPath()));
}
