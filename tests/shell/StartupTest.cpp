/*
 * Runs the main window from construction to close and checks what the user and the disk get to
 * see. A test that needs settings or folders in place makes them first, then builds the window
 * with command-line arguments. Create alone leaves the window unshown, so those tests call
 * FormShow by hand, while Start shows it and waits for the first save of the settings. Results are
 * read back from the log view, the widgets, the settings file and the capture files, so a change
 * to a log text or its leading character breaks tests here.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include "ArchiveOptions.h"
#include "TIniFile.h"
#include "Version.h"

TEST_F(Window, FormCreate_LogsVersionAndLocationsToTheViewOnly) {
    // The window is built but not shown, so the lines and values below come from construction
    // alone.
    TfVantrel& w = Create();
    const QStringList lines = LogLines();
    // An assertion, because the indexing below would run past the end of a shorter list.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Vantrel  ") + VersionText());
    // LogLines cuts off the time stamp but keeps the blank that starts the message itself, hence
    // the leading space here and in the settings line.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral(" Running from /")));
    EXPECT_TRUE(lines[1].endsWith(QLatin1Char('/')));
    EXPECT_EQ(lines[2], QStringLiteral(" Settings from ") + iniPath);
    EXPECT_EQ(w.lVersion->text(), VersionText());
    // SetUp only composes this path inside an empty home, so the folder must have been made by the
    // constructor.
    EXPECT_TRUE(QDir(QFileInfo(iniPath).path()).exists());
    EXPECT_EQ(w.TotalRecieveCount, 0);
    EXPECT_GT(w.ProgramStartTime, 0);
}

// Each row gets its own window and names its arguments, the log line expected and the state they
// must leave. Of two opposite options the later one wins: "-server -client" ends as client and "+l
// -l" with the log file off. An option that takes a value takes the next argument whatever it
// looks like, so "-p +a" sets the port to "+a" and starts nothing. A value missing at the end
// counts as empty: "-t" clears the time-out and "-s" gives the site "____".
TEST_F(Window, FormShow_AppliesEachCommandLineOption) {
    const struct {
        // Values are normalised before use: site "Ab Cd!" loses its blank and "!" and becomes
        // "abcd", and a quoted output path loses its quotes and gains a final slash. A refused
        // value changes nothing, so NTRIP version "3" leaves "2" selected.
        QStringList args;
        // The whole line, first character included, since Count compares complete lines: a refusal
        // starts with "?" where an accepted option starts with a blank. A null pointer means that
        // only the effect is checked.
        const char* message;
        // Looks at the window after FormShow. The window is never shown in this test, so a
        // widget's visibility has to be asked relative to the window with isVisibleTo; isVisible
        // would be false for every widget.
        std::function<bool(TfVantrel&)> effect;
    } cases[] = {
        {{"-server"},
         " Command line sets mode to TCP Server",
         [](TfVantrel& w) { return w.cbType->currentIndex() == 1; }},
        {{"-server", "-client"},
         " Command line sets mode to TCP Client",
         [](TfVantrel& w) { return w.cbType->currentIndex() == 0; }},
        {{"-ntrip"},
         " Command line sets mode to NTRIP Client",
         [](TfVantrel& w) { return w.cbType->currentIndex() == 2 && w.eMountpoint->isVisibleTo(&w); }},
        {{"--mountpoint", "RTCM3_X"},
         " Command line sets NTRIP mountpoint: RTCM3_X",
         [](TfVantrel& w) { return w.eMountpoint->text() == QStringLiteral("RTCM3_X"); }},
        {{"--ntrip-user", "ann"},
         " Command line sets NTRIP user: ann",
         [](TfVantrel& w) { return w.eNtripUser->text() == QStringLiteral("ann"); }},
        {{"--ntrip-version", "2s"},
         " Command line sets NTRIP version '2s'",
         [](TfVantrel& w) { return w.cbNtripVersion->currentText() == QStringLiteral("2s"); }},
        {{"--ntrip-version", "1"},
         " Command line sets NTRIP version '1'",
         [](TfVantrel& w) { return w.cbNtripVersion->currentText() == QStringLiteral("1"); }},
        {{"--ntrip-version", "3"},
         "?Command line refuses --ntrip-version '3' (1, 2 or 2s); NtripVersion stays '2'",
         [](TfVantrel& w) { return w.cbNtripVersion->currentText() == QStringLiteral("2"); }},
        {{"--tls-ca", "/etc/caster.pem"},
         " Command line sets TLS CA file: /etc/caster.pem",
         [](TfVantrel& w) { return w.eTlsCaFile->text() == QStringLiteral("/etc/caster.pem"); }},
        {{"-d", "\"/tmp/with blank\""},
         " Command line sets output path: /tmp/with blank/",
         [](TfVantrel& w) { return w.eOutPath->text() == QStringLiteral("/tmp/with blank/"); }},
        {{"-s", "Ab Cd!"},
         " Command line sets site: abcd",
         [](TfVantrel& w) { return w.windowTitle() == QStringLiteral("ABCD Vantrel"); }},
        {{"-i", "10.0.0.9"},
         " Command line sets IP: 10.0.0.9",
         [](TfVantrel& w) { return w.eIP->text() == QStringLiteral("10.0.0.9"); }},
        {{"-h", "station.local"},
         " Command line sets IP: station.local",
         [](TfVantrel& w) { return w.eIP->text() == QStringLiteral("station.local"); }},
        {{"-p", "+a"},
         " Command line sets Port: +a",
         [](TfVantrel& w) { return w.ePort->text() == QStringLiteral("+a") && !w.cbACTIVE->isChecked(); }},
        {{"-t", "abc"},
         " Command line sets timeout to 'abc' seconds.",
         [](TfVantrel& w) { return w.eTimeout->text() == QStringLiteral("abc"); }},
        {{"-l", "+l"}, nullptr, [](TfVantrel& w) { return w.cbLogFile->isChecked(); }},
        {{"+l", "-l"}, nullptr, [](TfVantrel& w) { return !w.cbLogFile->isChecked(); }},
        {{"-S", "abcd"}, nullptr, [](TfVantrel& w) { return w.eStationName->text() == QStringLiteral("____"); }},
        {{"-t"},
         " Command line sets timeout to '' seconds.",
         [](TfVantrel& w) { return w.eTimeout->text().isEmpty(); }},
        {{"-s"},
         " Command line sets site: ____",
         [](TfVantrel& w) { return w.eStationName->text() == QStringLiteral("____"); }},
    };
    for (const auto& c : cases) {
        TfVantrel& w = Create(c.args);
        // Called directly in place of a real show event; the checks below look at the state right
        // after it returns, without running the event loop.
        w.FormShow();
        // A null message would turn into an empty string, and Count would then count the blank
        // lines of the log.
        if (c.message) {
            EXPECT_EQ(Count(QString::fromUtf8(c.message)), 1) << c.args.join(' ').toStdString();
        }
        EXPECT_TRUE(c.effect(w)) << c.args.join(' ').toStdString();
        EXPECT_TRUE(w.StatusTimer->isActive());
        // The old window goes before the next row builds one, because Create constructs the new
        // window before it lets go of the old. Removing the settings file and clearing the log
        // flag keep one row's values out of the next; w must not be used after this line.
        window.reset();
        QFile::remove(iniPath);
        LogFileAllowed = false;
    }
}

// Auto start logs its start line twice within one FormShow, for the client as for the server. The
// counts of 2 pin that down, so a change that starts the link once has to change them too.
TEST_F(Window, AutoStart_RunsTheStartOfTheSelectedLinkTwice) {
    {
        // Only the attempts are checked, not a connection, so the test needs no peer on port 1.
        TfVantrel& w = Create({"-i", "127.0.0.1", "-p", "1", "+a"});
        w.FormShow();
        EXPECT_TRUE(w.cbACTIVE->isChecked());
        EXPECT_EQ(Count(QStringLiteral("Start TCP Client")), 2);
        EXPECT_EQ(Count(QStringLiteral("TCPClient.Connect to 127.0.0.1 on port 1")), 2);
        // Ends the client window before the server window is built, so that the two links never
        // exist side by side. Count reads the current window's log, so the second block starts
        // from zero.
        window.reset();
    }
    {
        // The loaded site is in client mode: the mode option runs no handler, so the address stays shown.
        TfVantrel& w = Create({"-server", "-p", "0", "+a"});
        // Port 0 lets the system choose a free port, so the server can listen whatever else runs
        // on the machine.
        w.FormShow();
        EXPECT_TRUE(w.Station().Link().Active());
        EXPECT_EQ(Count(QStringLiteral("Starting TCP Server")), 2);
        // isHidden tells whether the widget itself was hidden; isVisible would be false here
        // anyway, as the window is not shown.
        EXPECT_FALSE(w.eIP->isHidden());
        EXPECT_FALSE(w.lIPAdr->isHidden());
    }
}

TEST_F(Window, FormShow_SiteOptionReadsOnlyThatSitesGeometry) {
    // The two sites hold different addresses, so each check below shows which section a value was
    // read from.
    WriteIni("[Vantrel_abcd]\nTop=40\nLeft=50\nWidth=700\nHeight=300\nIP=9.9.9.9\n"
             "[Vantrel_efgh]\nIP=5.5.5.5\nPort=4444\n[Vantrel]\nLastSite=efgh\n");
    TfVantrel& w = Create({"-s", "abcd"});
    w.FormShow();
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("abcd"));
    EXPECT_EQ(w.eIP->text(), QStringLiteral("5.5.5.5"));
    EXPECT_EQ(w.ePort->text(), QStringLiteral("4444"));
    EXPECT_EQ(w.WindowTop(), 40);
    EXPECT_EQ(w.WindowLeft(), 50);
    EXPECT_EQ(w.WindowWidth(), 700);
    EXPECT_EQ(w.WindowHeight(), 300);
}

TEST_F(Window, Help_LogsItsLinesAndStartUpLinesFollowTheBannerInTheLogFile) {
    // SetUp only composes the capture path; the folder has to exist before the window opens its
    // log file there.
    QDir().mkpath(capture);
    // The log file is switched on by the saved site and not by an option, so the first lines are
    // logged before the window knows that there is a file for them.
    WriteIni(
        QStringLiteral("[Vantrel_abcd]\nLog2File=1\nOutPath=%1\n[Vantrel]\nLastSite=abcd\n").arg(capture).toUtf8());
    TfVantrel& w = Start({"?"});
    // The expected text is exact, with the tabs inside some lines and the empty line at the end. A
    // new or reworded option has to be changed here as well.
    QStringList help = {
        QStringLiteral("Vantrel [options]"),
        QStringLiteral(
            " -client              sets tcp client mode, actively connects to a remote address:port (default)"),
        QStringLiteral(" -server  \t\t        sets tcp server mode, waits for connection on port"),
        QStringLiteral(
            " -ntrip               sets NTRIP client mode, takes a mountpoint's stream from the caster at -h/-i and -p"),
        QStringLiteral(" -serial              sets serial port mode, reads the receiver on --device"),
        QStringLiteral(" -d _directory_\t\t    set output folder for .cap and log files, defaults to 'My Documents'"),
        QStringLiteral(" -s site\t\t\t        site name, will be '_' padded to 4-characters, lowercase, alphanumeric"),
        QStringLiteral(" -i ###.###.###.###   dotted IP address (same as -h)"),
        QStringLiteral(" -h xxxx.xxxxxxx.xxx  hostname (same as -i)"),
        QStringLiteral(" -p ####          \t  port number"),
        QStringLiteral(" +a\t\t\t              auto start"),
        QStringLiteral(" +m\t\t\t              minimize to task bar after loading"),
        QStringLiteral(" -l / +l              disable / enable log file; _site_.log"),
        QStringLiteral(" -t xx.x              set restart timeout to xx.x seconds, client: if no characters received "
                       "channel will auto reconnect; default 20 seconds"),
        QStringLiteral(" --flush-after s      write received bytes to their file at most s seconds after they "
                       "arrive, 0.05 to 3600; default 15"),
        QStringLiteral("                      (a crash loses up to that much); a connection that ends is written at "
                       "once"),
        QStringLiteral(" --on-hour-complete 'command'  run after each hour's record through /bin/sh -c, with "
                       "VANTREL_FILE, VANTREL_SITE, VANTREL_HOUR, VANTREL_BYTES, VANTREL_SHA256, VANTREL_PARTIAL; "
                       "a failure is retried"),
        QStringLiteral(" --hook-timeout ss    end a hook running longer than ss seconds; default 600"),
        QStringLiteral(" --gzip / --no-gzip   compress each completed hour to .cap.gz"),
        QStringLiteral(" --gzip-level n       compression level of completed hours, 1 (fastest) to 12 (smallest); "
                       "default 6"),
        QStringLiteral(" --keep-days n        delete this site's completed files older than n days"),
        QStringLiteral(
            " --min-free-mb m      delete this site's oldest completed files while less than m MiB are free"),
        QStringLiteral(" --listen address     server: listen on this address only; :: for every IPv6 and IPv4 "
                       "address; default every IPv4 address"),
        QStringLiteral(" --mountpoint NAME    the caster's mountpoint the NTRIP client captures"),
        QStringLiteral(" --ntrip-user NAME    user name for the caster; the password comes from --ntrip-password-file, "
                       "the credential ntrip-password,"),
        QStringLiteral("                      VANTREL_NTRIP_PASSWORD, else the site's settings"),
        QStringLiteral(" --ntrip-password-file FILE  the caster's password is this file's bytes, less one line end at "
                       "its end"),
        QStringLiteral(" --ntrip-version V    1, 2 (default) or 2s (version 2 over TLS)"),
        QStringLiteral(" --tls-ca FILE        a CA certificate trusted besides the system's for version 2s (a "
                       "self-signed caster's own certificate)"),
        QStringLiteral(" --device PATH        the receiver's serial port, best a stable name such as "
                       "/dev/serial/by-id/..."),
        QStringLiteral(" --baud N             the serial port's rate, one of the standard rates; default 115200"),
        QStringLiteral(" --framing 8N1        data bits 5-8, parity N, E or O, stop bits 1 or 2; default 8N1"),
        QStringLiteral(" --flow none|rtscts|xonxoff  the serial port's flow control; default none"),
        QStringLiteral(" --on-open FILE       write FILE's bytes (the receiver's commands) to the serial port after "
                       "each open; nothing else is ever sent"),
        QStringLiteral(" --max-backoff s      after a refused or failed connection wait 1, 2, 4 ... seconds, at most "
                       "s, before the next"),
        QStringLiteral("                      attempt; a caster's default 256, a serial port's 60, the TCP client's the "
                       "time-out restart"),
        QStringLiteral(" --outage-after s     log Begin_Outage after s seconds without data while capturing, "
                       "End_Outage with the next data;"),
        QStringLiteral("                      default the time-out (-t), 0 for none"),
        QStringLiteral(" --on-event 'command' run for each event through /bin/sh -c, with VANTREL_EVENT (begin_outage, "
                       "end_outage, hook_failed,"),
        QStringLiteral("                      disk_low, clock_unsynced, clock_synced, begin_corrupted, end_corrupted, "
                       "station_changed,"),
        QStringLiteral("                      types_missing), VANTREL_SITE, VANTREL_TIME, VANTREL_DETAIL"),
        QStringLiteral(" --content on|off     read the stream's RTCM 3, UBX and NMEA frames for each hour's record and "
                       "the status; default on"),
        QStringLiteral(" --corrupted-after s  call the stream corrupted after s seconds of data without a valid frame; "
                       "default 60, 0 for none"),
        QStringLiteral(" --arp-tolerance m    metres the antenna position sent may move before it counts as changed; "
                       "default 1"),
        QStringLiteral(
            " --expect-types LIST  message types the stream should carry, e.g. 1005,1077,1087,1230 (RTCM 3), "
            "01-07 (UBX),"),
        QStringLiteral("                      GNGGA (NMEA); default none"),
        QStringLiteral(" --http ADDRESS:PORT  serve /metrics, /status.json and /healthz on this address only, e.g. "
                       "127.0.0.1:9101"),
        QStringLiteral("                      or [::1]:9101 (port 0: any free one, logged); '' for off (default)"),
        QStringLiteral(" --metrics-file PATH  write the /metrics text to PATH every 15 s, replaced atomically "
                       "(node_exporter's"),
        QStringLiteral("                      textfile collector); '' for off (default)"),
        QStringLiteral(" --status-dir DIR     keep DIR/<site>.json (/status.json) and DIR/<site>.prom (/metrics), "
                       "replaced"),
        QStringLiteral("                      every 5 s and removed at a clean stop, for the host's page; '' for off "
                       "(default)"),
        QString(),
    };
    const QStringList lines = LogLines();
    // Other start-up lines come before the help, so the block is found by its first line and
    // compared from there.
    const qsizetype first = lines.indexOf(help.first());
    ASSERT_GE(first, 0);
    // mid stops at the end of the list, so a help text cut short fails as a difference and does
    // not read past the log.
    EXPECT_EQ(lines.mid(first, help.size()), help);
    const QByteArray logFile = ReadFile(capture + QStringLiteral("abcd.log"));
    // The banner has to be the very first bytes of the file, even though other lines were logged
    // before the file was opened.
    EXPECT_TRUE(logFile.startsWith("-----Vantrel " + VersionText().toUtf8() + "; Running from "))
        << logFile.toStdString();
    // Logged before the file was known, written after the banner with their own stamps, once each.
    EXPECT_EQ(logFile.count("GPS  Vantrel [options]\r\n"), 1);
    // Lines in the file keep their stamps. Of the three blanks after GPS two belong to the stamp
    // and the third starts the message, which is why the help line, having no leading blank, is
    // searched with two.
    EXPECT_EQ(logFile.count("GPS   Settings from "), 1);
    EXPECT_LT(logFile.indexOf("GPS   Settings from "), logFile.indexOf("GPS  Vantrel [options]"));
    // Asking for help again adds a second copy to both the view and the file, now written directly
    // with the file already open.
    QTest::mouseClick(w.btHelp, Qt::LeftButton);
    EXPECT_EQ(Count(QStringLiteral("Vantrel [options]")), 2);
    EXPECT_EQ(ReadFile(capture + QStringLiteral("abcd.log")).count("GPS  Vantrel [options]\r\n"), 2);
}

// The first activation writes the values in the fields, wherever they came from, into the section
// of the site given by "-s". The IP was loaded from efgh and the port came from the command line,
// and both end up under abcd, which also becomes LastSite.
TEST_F(Window, FirstActivation_SavesCommandLineValuesUnderTheNewSite) {
    WriteIni("[Vantrel_efgh]\nIP=5.5.5.5\n[Vantrel]\nLastSite=efgh\n");
    Start({"-s", "abcd", "-p", "6000"});
    // Safe to read at this point because Start waits until SettingsSaved is true; the file itself
    // existed from the beginning, so its presence alone would prove nothing.
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QString()), QStringLiteral("abcd"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("IP"), QString()),
              QStringLiteral("5.5.5.5"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Port"), QString()),
              QStringLiteral("6000"));
}

TEST_F(Window, MinimizeOption_MinimisesAfterShowing) {
    TfVantrel& w = Start({"+m"});
    // Minimizing may follow only after Start has returned, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 5000));
    EXPECT_EQ(Count(QStringLiteral(" Command line requests minimization after start.")), 1);
    EXPECT_EQ(Count(QStringLiteral("-Minimizing application-")), 1);
}

TEST_F(Window, StatusPanel_IsRefreshedAfterShowing) {
    TfVantrel& w = Start();
    // The placeholder of four lines is still there when Start returns; the first refresh comes
    // later from the event loop.
    EXPECT_EQ(w.mStatus->toPlainText(), QStringLiteral("Starting\n.\n.\n."));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.mStatus->toPlainText().contains(QStringLiteral(" LOCAL, Runtime: ")); }, 5000));
    // Three lines where the placeholder had four: the refresh replaces the text and does not
    // append to it.
    EXPECT_EQ(w.mStatus->toPlainText().split(QLatin1Char('\n')).size(), 3);
    EXPECT_EQ(w.StatusTimer->interval(), 500);
    EXPECT_EQ(w.StatRect->BrushColor(), QColor(Qt::white));
}

TEST_F(Window, Close_WhileCapturingWritesQueuedBytesAndSaves) {
    // Port 0 avoids a clash with a port in use, and the site and folder given here decide where
    // the capture file and the settings are looked for below.
    TfVantrel& w = Start({"-server", "-p", "0", "-d", capture, "-s", "abcd", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    // Hands the bytes to the queue without a socket. The length is given because of the zero byte
    // inside: 6 + 1 + 5 = 12, where a plain string would end after "queued".
    w.RecieveToQue(QByteArray("queued\0bytes", 12));
    // Proves that the block is still waiting in the queue, so that the file content found later
    // must have been written by the close.
    ASSERT_EQ(QueueUsed(), 1);
    // Taken before the close, so the check does not depend on what stopping does to the name.
    const QString file = w.CurrentFilename;
    QTest::mouseClick(w.btExit, Qt::LeftButton);
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_EQ(ReadFile(file), QByteArray("queued\0bytes", 12));
    // Auto start logs two starts, and by the end of the close there is one stop line for each of
    // them.
    EXPECT_EQ(Count(QStringLiteral("Starting TCP Server")), 2);
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 2);
    // The default of -1 tells a missing key from a stored 0; 1 is what server mode saves.
    EXPECT_EQ(TIniFile(iniPath).ReadInteger(QStringLiteral("Vantrel_abcd"), QStringLiteral("Server"), -1), 1);
}

TEST_F(Window, Close_SettingsWriteFailureIsReportedAndTheWindowStillCloses) {
    TfVantrel& w = Start();
    // Start has already finished the first save, so the failure below belongs to the close. The
    // file has to go first, since a folder cannot be made under a name that is taken; with a
    // folder there, the settings file cannot be written.
    QFile::remove(iniPath);
    QDir().mkpath(iniPath);
    w.close();
    EXPECT_FALSE(w.isVisible());
    // The whole list is compared, so a second report of the same failure would fail the test too.
    EXPECT_EQ(errors, QStringList(QStringLiteral("Unable to write to ") + iniPath));
}

TEST_F(Window, Close_WithAnUnwritableLogFileStillWritesQueuedBytesAndSaves) {
    // A folder where the site log file should be: every log line that reaches the file fails.
    QDir().mkpath(capture + QStringLiteral("abcd.log"));
    TfVantrel& w = Start({"-server", "-p", "0", "-d", capture, "-s", "abcd", "+l", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    // 4 + 2 + 5 = 11 bytes; the CR LF in the middle must reach the capture file unchanged.
    w.RecieveToQue(QByteArray("kept\r\nbytes", 11));
    ASSERT_EQ(QueueUsed(), 1);
    const QString file = w.CurrentFilename;
    // Typed after the first save, so finding 33.5 in the file proves that the close saved once
    // more.
    w.eTimeout->setText(QStringLiteral("33.5"));
    // Drops the failures reported during start-up, so the last check covers those of the close
    // alone.
    errors.clear();
    QTest::mouseClick(w.btExit, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.Station().Link().Active());
    EXPECT_EQ(ReadFile(file), QByteArray("kept\r\nbytes", 11));
    EXPECT_EQ(TIniFile(iniPath).ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("Timeout"), QString()),
              QStringLiteral("33.5"));
    EXPECT_FALSE(errors.isEmpty()); // the failing log file is still reported
}
