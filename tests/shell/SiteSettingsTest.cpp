/*
 * Checks how the form is saved to the ini file and loaded back, with the window driven partly by
 * calls and partly by real clicks and keys. SaveForm hands its values to a worker that writes them
 * under a lock file beside the settings, so a test waits with SettingsLanded, or polls, before it
 * reads the file. LoadForm sees saves made just before it without such a wait. TReplacementCount
 * and TRescue help the later tests to see how often the file is replaced and whether a save blocks
 * the event loop.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QMenu>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include "TIniFile.h"
#include "support/LockHolderProcess.h"
#include "uMonitors.h"

TEST_F(Window, LoadForm_FirstStartShowsEveryDefault) {
    TfVantrel& w = Create();
    EXPECT_FALSE(QFile::exists(iniPath)); // reading never creates the file
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("____"));
    EXPECT_EQ(w.cbType->currentIndex(), 0);
    EXPECT_EQ(w.eIP->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("1001"));
    EXPECT_EQ(w.eOutPath->text(), documents);
    EXPECT_FALSE(w.cbLogFile->isChecked());
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("20.0"));
    EXPECT_EQ(w.eGPSTimeOffset->text(), QStringLiteral("18"));
    EXPECT_FALSE(w.cbACTIVE->isChecked());
    EXPECT_EQ(w.INIFilename, iniPath);
    // With index 0 the window acts as a client, so loading logs the client's message; a server
    // site logs the server's.
    EXPECT_EQ(Count(QStringLiteral("Disconnect TCP Client...")), 1);
}

TEST_F(Window, SaveForm_WritesAFreshFileInSectionOrderAndLoadsItBack) {
    TfVantrel& w = Create();
    // The stored name is trimmed, put in small letters and cut to four characters: " AbC1x "
    // becomes "AbC1x", then "abc1".
    w.eStationName->setText(QStringLiteral(" AbC1x "));
    w.cbType->setCurrentIndex(1);
    w.eIP->setText(QStringLiteral("host.example"));
    w.ePort->setText(QStringLiteral("4001"));
    w.eOutPath->setText(QStringLiteral("/srv/cap/"));
    w.cbLogFile->setChecked(true);
    w.eTimeout->setText(QStringLiteral("7.5"));
    w.eGPSTimeOffset->setText(QStringLiteral("19"));
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());

    const QStringList lines = QString::fromUtf8(ReadFile(iniPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList keys;
    // A header has no equals sign, so section() returns it whole. The list thus shows headers and
    // keys in file order.
    for (const QString& line : lines)
        keys << line.section(QLatin1Char('='), 0, 0);
    EXPECT_EQ(keys, QStringList({"[Vantrel_abc1]", "Top", "Left", "Width", "Height", "Server", "IP", "Port", "OutPath",
                                 "Log2File", "Timeout", "[OPTIONS]", "GPSTimeOffset", "[Vantrel]", "LastSite"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("LastSite=abc1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Log2File=1")));
    EXPECT_EQ(w.eStationName->text(), QStringLiteral(" AbC1x ")); // saving leaves the box alone

    // Each field is spoilt first, so a correct value after the load can come from nowhere but the
    // file.
    w.cbType->setCurrentIndex(0);
    w.eIP->setText(QStringLiteral("x"));
    w.ePort->setText(QStringLiteral("x"));
    w.eOutPath->setText(QStringLiteral("x"));
    w.cbLogFile->setChecked(false);
    w.eTimeout->setText(QStringLiteral("x"));
    w.eGPSTimeOffset->setText(QStringLiteral("x"));
    w.LoadForm(QString());
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("abc1"));
    EXPECT_EQ(w.cbType->currentIndex(), 1);
    // The address is hidden for a server but still loaded, so it is there again when the type is
    // switched back.
    EXPECT_FALSE(w.eIP->isVisibleTo(&w));
    EXPECT_EQ(w.eIP->text(), QStringLiteral("host.example"));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("4001"));
    EXPECT_EQ(w.eOutPath->text(), QStringLiteral("/srv/cap/"));
    EXPECT_TRUE(w.cbLogFile->isChecked());
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("7.5"));
    EXPECT_EQ(w.eGPSTimeOffset->text(), QStringLiteral("19"));
}

// Saves land on the worker; a load right after them still reads what they wrote.
TEST_F(Window, LoadForm_ReadsTheSavesMadeJustBefore) {
    TfVantrel& w = Create();
    w.eStationName->setText(QStringLiteral("abcd"));
    // Three saves follow each other without a wait. The load must see the last one, not the file
    // as it was before or between them.
    for (const char* port : {"4001", "4002", "4003"}) {
        w.ePort->setText(QString::fromLatin1(port));
        w.SaveForm();
    }
    w.ePort->setText(QStringLiteral("x"));
    w.LoadForm(QString());
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("abcd"));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("4003"));
}

TEST_F(Window, SaveForm_KeepsForeignSectionsCommentsAndUpperCaseNames) {
    // The section and key names are in capitals and mixed with comments and a section that is not
    // the window's, to show that a save edits the file and does not rebuild it.
    const QByteArray original = "; station notes\n"
                                "[Other]\n"
                                "Keep=this\n"
                                "\n"
                                "[VANTREL_AB]\n"
                                "IP=10.1.2.3\n"
                                "# operator comment\n"
                                "PORT=7000\n"
                                "[Vantrel]\n"
                                "LASTSITE=AB\n";
    WriteIni(original);
    TfVantrel& w = Create();
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("AB")); // used as stored
    EXPECT_EQ(w.eIP->text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("7000"));
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const QString saved = QString::fromUtf8(ReadFile(iniPath));
    // Saving pads the name to four characters, AB becoming ab__, so the settings go to a new
    // section and [VANTREL_AB] stays as it was. The LASTSITE key keeps its spelling and takes the
    // new value.
    for (const char* kept : {"; station notes\n[Other]\nKeep=this\n\n[VANTREL_AB]\nIP=10.1.2.3\n# operator comment\n"
                             "PORT=7000\n",
                             "[Vantrel]\nLASTSITE=ab__\n"})
        EXPECT_TRUE(saved.contains(QString::fromUtf8(kept))) << saved.toStdString();
    EXPECT_EQ(saved.count(QStringLiteral("[Vantrel_ab__]"), Qt::CaseInsensitive), 1);
}

TEST_F(Window, LoadForm_ServerValueOutsideTheListSelectsNothingAndActsAsServer) {
    WriteIni("[Vantrel]\nLastSite=abcd\n[Vantrel_abcd]\nServer=5\nPort=notanumber\n");
    TfVantrel& w = Create();
    // No entry of the list is selected, and IsClient() is false for that too. Hence the address
    // fields are hidden and the server's message is logged. The port text is shown unchecked.
    EXPECT_EQ(w.cbType->currentIndex(), -1);
    EXPECT_FALSE(w.IsClient());
    EXPECT_FALSE(w.eIP->isVisibleTo(&w));
    EXPECT_FALSE(w.lIPAdr->isVisibleTo(&w));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("notanumber"));
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 1);
}

TEST_F(Window, LoadForm_MissingKeysKeepShownValues) {
    // The second site has neither Timeout nor Log2File, so both keep what the first site showed.
    // Its missing Port is a text key and takes the default.
    WriteIni("[Vantrel_efgh]\nTimeout=5\nLog2File=1\n[Vantrel_ijkl]\nIP=1.1.1.1\n");
    TfVantrel& w = Create();
    w.LoadForm(QStringLiteral("EFGH"));
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("5"));
    w.LoadForm(QStringLiteral("ijkl"));
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("5"));
    EXPECT_TRUE(w.cbLogFile->isChecked());
    EXPECT_EQ(w.eIP->text(), QStringLiteral("1.1.1.1"));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("1001")); // text keys fall back to their defaults
}

TEST_F(Window, LoadForm_FitsStoredGeometryIntoTheScreen) {
    const QRect area = MonitorArea();
    // The width is cut to the screen first, which leaves just one possible left edge. In an area
    // 800 wide that starts at 0, Left 1299 and Width 1800 become 0 and 800. The height of 300 fits
    // and stays.
    WriteIni(QStringLiteral("[Vantrel_abcd]\nTop=-5000\nLeft=%1\nWidth=%2\nHeight=%3\n[Vantrel]\nLastSite=abcd\n")
                 .arg(area.right() + 500)
                 .arg(area.width() + 1000)
                 .arg(300)
                 .toUtf8());
    TfVantrel& w = Create();
    EXPECT_EQ(w.WindowTop(), area.top());
    EXPECT_EQ(w.WindowLeft(), area.left());
    EXPECT_EQ(w.WindowWidth(), area.width());
    EXPECT_EQ(w.WindowHeight(), 300);
}

TEST_F(Window, LoadSiteDefaults_WhileCapturingStopsTheLinkAndLoads) {
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one.
    WriteIni(
        "[Vantrel_abcd]\nServer=1\nPort=0\n[Vantrel_wxyz]\nServer=1\nPort=0\nTimeout=9\n[Vantrel]\nLastSite=abcd\n");
    TfVantrel& w = Start();
    QTest::mouseClick(w.cbACTIVE, Qt::LeftButton);
    ASSERT_TRUE(w.Station().Link().Active());
    QTest::mouseClick(w.eStationName, Qt::LeftButton);
    w.eStationName->selectAll();
    QTest::keyClicks(w.eStationName, QStringLiteral("WXYZ"));
    QTest::mouseClick(w.btLoadSite, Qt::LeftButton);
    // Loading another site ends the capture and leaves the box unchecked; the new site does not
    // start by itself.
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_FALSE(w.cbACTIVE->isChecked());
    // The first of these belongs to loading the server site at the start, the other three to what
    // follows up to the end of the load.
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 1 + 3);
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("wxyz"));
    EXPECT_EQ(w.eTimeout->text(), QStringLiteral("9"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("WXYZ Vantrel"));
}

TEST_F(Window, SiteBox_EnteringSavesAndLeavingNormalisesAndSetsTheCaption) {
    TfVantrel& w = Start();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("____ Vantrel"));
    EXPECT_TRUE(w.eStationName->hasFocus());
    // The start may have left a file. With it gone, its existence tells whether a later step
    // saved.
    QFile::remove(iniPath);
    w.eStationName->selectAll();
    QTest::keyClicks(w.eStationName, QStringLiteral("ab-_"));
    QTest::keyClick(w.eStationName, Qt::Key_Tab);
    ASSERT_TRUE(w.btLoadSite->hasFocus());
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("ab-_"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("AB-_ Vantrel"));
    EXPECT_FALSE(QFile::exists(iniPath)); // leaving never saves
    QTest::mouseClick(w.eStationName, Qt::LeftButton);
    ASSERT_TRUE(w.eStationName->hasFocus());
    // The click only queues the save, so the file may not be there until the worker is done.
    ASSERT_TRUE(SettingsLanded());
    ASSERT_TRUE(QFile::exists(iniPath));
    EXPECT_EQ(TIniFile(iniPath).ReadString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QString()),
              QStringLiteral("ab-_"));
}

TEST_F(Window, SiteBox_APopupMenuNeitherEntersNorLeavesTheBox) {
    TfVantrel& w = Start();
    ASSERT_TRUE(w.eStationName->hasFocus());
    QFile::remove(iniPath);
    w.eStationName->selectAll();
    // The capitals and the space would not survive normalising, so the unchanged text proves that
    // the leave handler did nothing.
    QTest::keyClicks(w.eStationName, QStringLiteral("EF gh"));
    // A context menu takes the focus while it is open and gives it back when it closes.
    QMenu menu(w.eStationName);
    menu.addAction(QStringLiteral("Select All"));
    menu.popup(w.eStationName->mapToGlobal(QPoint(5, 5)));
    // The menu has to be really open before it is closed, or the focus would never have moved and
    // the test would pass for nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 5000));
    menu.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.eStationName->hasFocus(); }, 5000));
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("EF gh")); // not normalised: the box was never left
    EXPECT_FALSE(QFile::exists(iniPath));                        // nor entered again, which would save
}

TEST_F(Window, SiteBox_ReactivatingTheWindowGivesTheFocusBackWithoutSaving) {
    TfVantrel& w = Start();
    ASSERT_TRUE(w.eStationName->hasFocus());
    QFile::remove(iniPath);
    QWidget other;
    other.show();
    other.activateWindow();
    // The other window must be active first; otherwise the focus was never lost and coming back
    // proves nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(w.eStationName->hasFocus());
    EXPECT_FALSE(QFile::exists(iniPath));
}

TEST_F(Window, SaveForm_UnwritableSettingsFileReportsUnableToWrite) {
    TfVantrel& w = Create();
    // A folder where the settings file should be: a real write failure.
    QDir().mkpath(iniPath);
    w.SaveForm();
    // SettingsLanded tells that the save is finished, not that it succeeded: it is true here
    // although nothing could be written.
    ASSERT_TRUE(SettingsLanded());
    // The list is compared whole, so a failed save is reported once and not for each of its keys.
    EXPECT_EQ(errors, QStringList(QStringLiteral("Unable to write to ") + iniPath));
}

TEST_F(Window, SaveForm_ValueWithALineBreakIsRefusedByNameAndTheOtherKeysAreSaved) {
    WriteIni("[Vantrel]\nLastSite=abcd\n[Vantrel_abcd]\nOutPath=/srv/old/\n");
    // A folder option that would otherwise open a section of its own and pick the next start's site.
    Start({"-d", "/tmp/x\n[Vantrel]\nLastSite=evil", "-p", "4001", "-t", "9.5"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 5000));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Unable to write \"OutPath\" in [Vantrel_abcd] to ") + iniPath +
                                  QStringLiteral(": the value holds a line break or other control character")});
    const TIniFile ini(iniPath);
    const QString section = QStringLiteral("Vantrel_abcd");
    // The refused key keeps its old value, while keys before and after it are still written.
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("OutPath"), QString()), QStringLiteral("/srv/old/"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("Port"), QString()), QStringLiteral("4001"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("Timeout"), QString()), QStringLiteral("9.5")); // after OutPath
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QString()), QStringLiteral("abcd"));
    EXPECT_FALSE(ReadFile(iniPath).contains("evil"));

    // A new window on the same file shows what the next start would pick: the old site and the old
    // folder.
    window.reset();
    TfVantrel& next = Create();
    EXPECT_EQ(next.eStationName->text(), QStringLiteral("abcd"));
    EXPECT_EQ(next.eOutPath->text(), QStringLiteral("/srv/old/"));
}

namespace {
// Renames onto the file's name in its folder since the watch began: each one is a replacement of the file. Both
// halves of a move are watched, as the kernel merges a run of identical events into one.
class TReplacementCount {
public:
    // Just the bare name is kept, since inotify reports names relative to the watched folder.
    explicit TReplacementCount(const QString& file) : FName(QFileInfo(file).fileName().toLocal8Bit()) {
        // Non-blocking, so that Count can empty the queue without waiting for a further event;
        // close-on-exec, so that processes started by the test do not inherit the descriptor.
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The folder is watched and not the file, because a rename puts a different file in its
        // place and a watch on the old one would not see the next replacement.
        if (FFd >= 0)
            ::inotify_add_watch(FFd, QFile::encodeName(QFileInfo(file).path()).constData(), IN_MOVE);
    }
    ~TReplacementCount() {
        if (FFd >= 0)
            ::close(FFd);
    }
    bool Watching() const { return FFd >= 0; }
    int Count() {
        // Events are read in place, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        // One read can return several events. An empty queue makes read return -1, which ends the
        // loop.
        while ((n = ::read(FFd, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Only the arriving half of a move counts, so one rename is not counted twice. The
                // name is padded with zero bytes, and the comparison stops at the first of them.
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && FName == event->name)
                    ++FCount;
                // Events differ in size: len covers the name with its padding, so this step leads
                // to the next event.
                at += sizeof(inotify_event) + event->len;
            }
        return FCount;
    }

private:
    QByteArray FName;
    int FFd = -1;
    // A running total: a second call of Count includes what the first one found.
    int FCount = 0;
};

// Ends the lock holder after a while unless told first, so a save that waits for the lock on the event loop
// fails the test instead of hanging it.
class TRescue {
public:
    explicit TRescue(TLockHolderProcess& holder)
        : FThread([this, &holder] {
              std::unique_lock lock(FMutex);
              // The condition is checked at each wake-up, so a spurious one does not end the wait.
              // The result is false when five seconds have passed and Stop was not called.
              if (!FDone.wait_for(lock, std::chrono::seconds(5), [this] { return FToldFirst; })) {
                  FRescued = true;
                  holder.End();
              }
          }) {}
    // A failed ASSERT leaves the test early, and destroying a thread that is still joinable would
    // end the whole program.
    ~TRescue() { Stop(); }
    // True when the lock holder was still holding when told.
    bool Stop() {
        {
            std::lock_guard lock(FMutex);
            FToldFirst = true;
        }
        // The mutex is already free here, so the woken thread can take it at once.
        FDone.notify_all();
        // Stop runs a second time from the destructor, when the thread has been joined before.
        if (FThread.joinable())
            FThread.join();
        // The thread has ended by now, so its flag can be read without the mutex.
        return !FRescued;
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FToldFirst = false;
    bool FRescued = false;
    // Declared last because the thread starts in the constructor and uses the members above, which
    // have to exist by then.
    std::thread FThread;
};
} // namespace

TEST_F(Window, SaveForm_ReplacesTheFileOnceForAllItsKeys) {
    // The --keep-days option adds a site key to the ordinary ones, so the single replacement has
    // to cover both kinds and LastSite too.
    TfVantrel& w = Start({"-s", "abcd", "-p", "4001", "--keep-days", "3"});
    ASSERT_TRUE(QFile::remove(iniPath));
    // The watch begins after the file is removed, so replacements made during the start are not
    // counted.
    TReplacementCount replacements(iniPath);
    ASSERT_TRUE(replacements.Watching());
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Port"), QString()), QStringLiteral("4001"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("KeepDays"), QString()), QStringLiteral("3"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QString()), QStringLiteral("abcd"));
    EXPECT_EQ(replacements.Count(), 1);
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    // Still 1 as a total: the second save finds the file as it should be and leaves it alone.
    EXPECT_EQ(replacements.Count(), 1) << "nothing changed, nothing replaced";
}

// Another instance saving holds the lock: this one keeps its save and goes on serving its events, and the
// save lands once the lock is free, over what the other instance wrote meanwhile.
TEST_F(Window, SaveForm_KeepsTheSaveWhileAnotherInstanceHoldsTheLockAndTheEventLoopGoesOn) {
    TfVantrel& w = Start({"-s", "abcd", "-p", "4001"});
    TLockHolderProcess holder(iniPath + QStringLiteral(".lock"));
    ASSERT_TRUE(holder.Holding());
    {
        // Plays the other instance's write. It goes past TIniFile, which would wait for the lock
        // held here, and the block closes the file before the save begins.
        QFile file(iniPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("[Vantrel_wxyz]\nPort=7\n");
    }
    // Declared after the holder, so it is destroyed first and its thread does not outlive the
    // process object it uses.
    TRescue rescue(holder);
    w.ePort->setText(QStringLiteral("4002"));
    w.SaveForm();
    // True means that SaveForm came back within the five seconds while the lock was still held.
    ASSERT_TRUE(rescue.Stop()) << "the save waited for the lock on the event loop";

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
    timer.start(10);
    // Forty ticks of 10 ms take at least about 400 ms of running event loop, time in which the
    // kept save could wrongly be written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 40; }, 20000));
    // Reading does not wait for the lock, so the old value can be seen while the other process
    // holds it.
    EXPECT_EQ(TIniFile(iniPath).ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Port"), QString()),
              QStringLiteral("4001"))
        << "written under another instance's lock";
    // A newer save joins the one kept.
    w.eTimeout->setText(QStringLiteral("33"));
    w.SaveForm();
    holder.End();
    // The wait is for Timeout, which only the newer save holds. Once that is in the file, Port
    // must be there as well.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return TIniFile(iniPath).ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Timeout"), QString()) ==
                   QStringLiteral("33");
        },
        10000));
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Port"), QString()), QStringLiteral("4002"));
    // The save is merged into the file as it is when the lock is free; writing back an older copy
    // would have dropped this section.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_wxyz"), QStringLiteral("Port"), QString()), QStringLiteral("7"));
    // Waiting for another instance is no failure and must not be reported as one.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// At exit the save waits for the lock, for a bounded time, and lands before the program ends.
TEST_F(Window, Shutdown_CompletesTheSaveOnceAnotherInstanceLetsGoOfTheLock) {
    TfVantrel& w = Start({"-s", "abcd", "-p", "4001"});
    TLockHolderProcess holder(iniPath + QStringLiteral(".lock"));
    ASSERT_TRUE(holder.Holding());
    w.ePort->setText(QStringLiteral("4003"));
    // The lock is released from a second thread, as Shutdown keeps this one busy until the save is
    // through.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.End();
    });
    const int code = w.Shutdown();
    // Joined before the checks, because an unjoined thread would end the program when it goes out
    // of scope.
    release.join();
    EXPECT_EQ(code, 0);
    // Read without any further wait: when Shutdown has returned, the save must already be in the
    // file.
    EXPECT_EQ(TIniFile(iniPath).ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Port"), QString()),
              QStringLiteral("4003"));
}
