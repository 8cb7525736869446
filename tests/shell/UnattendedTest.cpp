/*
 * Checks how the program behaves with nobody at the screen: which command-line options are picked
 * out, when it runs headless, and where messages go when no box or log file takes them. The first
 * two tests feed tables of cases to plain functions. The others open a real window through the
 * Window fixture and read back its log lines, its widgets or the captured stderr. The headless
 * flag and the error reporter are set outside the window, so a test that changes them must leave
 * them fit for the next one.
 */
#include <QMessageBox>
#include <QTextDocument>

#include "EventLog.h"
#include "WindowFixture.h"
#include "support/CapturedStream.h"
#include "uCommandLine.h"
#include "uErrors.h"

TEST(CommandLineScan, FindsProgramOptionsButNotWhereTheyAreAValue) {
    // Options match exactly, in case and in both dashes. The word after -s, -d or -t is a value:
    // in the fourth row --help belongs to -s and sets nothing.
    const struct {
        QStringList args;
        bool help, version, headless;
    } cases[] = {
        {{"--help"}, true, false, false},
        {{"-s", "abcd", "--version"}, false, true, false},
        {{"--headless", "-server"}, false, false, true},
        {{"-s", "--help", "-d", "--version", "-t", "--headless"}, false, false, false},
        {{"-help", "--Help", "-headless"}, false, false, false},
    };
    for (const auto& c : cases) {
        const TProgramOptions o = ScanProgramOptions(QStringList(QStringLiteral("vantrel")) + c.args);
        EXPECT_EQ(o.help, c.help) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.version, c.version) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.headless, c.headless) << c.args.join(' ').toStdString();
    }
}

TEST(CommandLineScan, HeadlessWhenAskedForOrWithoutAnyDisplay) {
    // A request wins even with a display present. Without one, an X or Wayland display name keeps
    // the window; with neither, an empty platform or xcb gives automatic headless, offscreen gives
    // headless that is not automatic, and linuxfb stays windowed.
    const struct {
        bool requested;
        const char *display, *wayland, *platform;
        bool headless, automatic;
    } cases[] = {
        {true, ":0", "", "", true, false},     {false, "", "", "", true, true},
        {false, ":0", "", "", false, false},   {false, "", "wayland-0", "", false, false},
        {false, "", "", "xcb", true, true},    {false, "", "", "offscreen", true, false},
        {false, "", "", "linuxfb", false, false},
    };
    for (const auto& c : cases) {
        const THeadlessChoice choice = ChooseHeadless(c.requested, QString::fromLatin1(c.display),
                                                      QString::fromLatin1(c.wayland), QString::fromLatin1(c.platform));
        EXPECT_EQ(choice.headless, c.headless) << c.display << "|" << c.wayland << "|" << c.platform;
        EXPECT_EQ(choice.automatic, c.automatic) << c.display << "|" << c.wayland << "|" << c.platform;
    }
}

TEST_F(Window, UnknownOptions_AreSkippedButWarnedOnceByName) {
    // -P is unknown, so the 8009 after it is not taken as its value and gets a warning of its own.
    // --server appears twice but is warned about once.
    TfVantrel& w = Start({"--server", "-P", "8009", "--server", "--headless", "-p", "7001"});
    EXPECT_EQ(Count(QStringLiteral("?Unknown command-line option ignored: --server")), 1);
    EXPECT_EQ(Count(QStringLiteral("?Unknown command-line option ignored: -P")), 1);
    EXPECT_EQ(Count(QStringLiteral("?Unknown command-line option ignored: 8009")), 1);
    EXPECT_EQ(Count(QStringLiteral("?Unknown command-line option ignored: --headless")), 0);
    EXPECT_EQ(w.ePort->text(), QStringLiteral("7001"));
    EXPECT_EQ(w.cbType->currentIndex(), 0);
}

TEST_F(Window, ErrorBox_DoesNotBlockAndShowsOneAtATime) {
    TfVantrel& w = Start();
    // The fixture's reporter would only collect the text in errors; with it removed, the report
    // reaches the box, the log and stderr.
    SetTopLevelErrorReporter(nullptr);
    SetRunningHeadless(false);
    CapturedStream err(stderr);
    // Returns at once: the box has no event loop of its own, so timers and sockets go on.
    ReportTopLevelError(EInOutError(QStringLiteral("first failure")));
    QMessageBox* box = OpenErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text(), QStringLiteral("first failure"));
    ReportTopLevelError(EInOutError(QStringLiteral("second failure")));
    EXPECT_EQ(OpenErrorBox(), box);
    EXPECT_EQ(Count(QStringLiteral("?second failure")), 1);
    EXPECT_TRUE(err.Text().contains("vantrel: first failure\n"));
    EXPECT_TRUE(err.Text().contains("vantrel: second failure\n"));
    box->close();
    EXPECT_TRUE(QTest::qWaitFor([] { return OpenErrorBox() == nullptr; }, 5000));

    SetRunningHeadless(true);
    ReportTopLevelError(EInOutError(QStringLiteral("headless failure")));
    // Put back at once, since TearDown does not touch this flag.
    SetRunningHeadless(false);
    EXPECT_EQ(OpenErrorBox(), nullptr);
    EXPECT_EQ(Count(QStringLiteral("?headless failure")), 1);
    (void)w;
}

TEST_F(Window, LogView_KeepsNoUndoHistory) {
    TfVantrel& w = Start();
    for (int i = 0; i < 50; ++i)
        w.Log(QStringLiteral("line %1").arg(i));
    w.mStatus->setPlainText(QStringLiteral("a\nb\nc"));
    EXPECT_EQ(w.mLog->document()->availableUndoSteps(), 0);
    EXPECT_EQ(w.mStatus->document()->availableUndoSteps(), 0);
}

TEST_F(Window, LogLineTheFileCannotTake_GoesToStderrWithItsStamp) {
    // A plain file named cap stands where the capture folder would go, so no log file can be
    // created under it.
    QFile blocker(home.path() + QStringLiteral("/cap"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TfVantrel& w = Start({"-d", capture, "+l"});
    CapturedStream err(stderr);
    EXPECT_THROW(w.Log(QStringLiteral("4,096 bytes lost!")), EInOutError);
    const QByteArray text = err.Text();
    EXPECT_TRUE(text.contains(" GPS  4,096 bytes lost!\n")) << text.toStdString();
}

TEST_F(Window, Shutdown_ExitCodeSaysWhetherTheSettingsWereSaved) {
    {
        TfVantrel& w = Start();
        EXPECT_EQ(w.Shutdown(), 0);
    }
    // The old window must be gone first: Create builds the new one before its assignment would
    // destroy the old.
    window.reset();
    TfVantrel& w = Start();
    // A folder where the settings file should be: the final save fails even for root.
    ASSERT_TRUE(QFile::remove(iniPath));
    ASSERT_TRUE(QDir().mkpath(iniPath + QStringLiteral("/x")));
    CapturedStream err(stderr);
    EXPECT_EQ(w.Shutdown(), 1);
    EXPECT_TRUE(err.Text().contains("vantrel: the settings could not be saved: ")) << err.Text().toStdString();
    EXPECT_FALSE(errors.isEmpty());
}
