/*
 * Follows the options for completed hours from the command line and settings file into the window,
 * back into the file, and into what is done with a captured hour. The option tests compare values,
 * log lines and saved keys, and run partly without a window. The last hour tests feed bytes
 * through a loopback socket under a fixed clock, then end capture early and read the record file.
 * Recording after a stop depends on the event loop, so where a test waits and where it does not is
 * part of the check.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <zlib.h>

#include "ArchiveOptions.h"
#include "TIniFile.h"
#include "support/LockHolderProcess.h"
#include "support/LoopbackPeers.h"
#include "support/Pattern.h"
#include "support/TestClock.h"
#include "uCommandLine.h"

namespace {
// Every member, through zlib's own reader rather than the program's.
QByteArray ReadGzip(const QString& path) {
    // A file that cannot be opened gives an empty array, and a read error ends the loop with what
    // was unpacked so far. Neither is reported, so the caller has to compare the result with the
    // bytes it expects.
    QByteArray out;
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz)
        return out;
    char buffer[65536];
    int n = 0;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    gzclose(gz);
    return out;
}
} // namespace

TEST_F(Window, HourOptions_AreAppliedLeftToRightAndSavedWithTheSite) {
    // The compression switch is given as on, off, on. The last one wins, and each is logged as it
    // is applied, hence two "on" lines and one "off" line below.
    TfVantrel& w =
        Start({"-s", "kx9", "--on-hour-complete", "rsync -t \"$VANTREL_FILE\" dc:/in/", "--gzip", "--keep-days", "30",
               "--min-free-mb", "2048", "--hook-timeout", "120", "--no-gzip", "--gzip"});
    EXPECT_EQ(w.ArchiveOptions.onHourComplete, QStringLiteral("rsync -t \"$VANTREL_FILE\" dc:/in/"));
    EXPECT_TRUE(w.ArchiveOptions.gzip);
    EXPECT_EQ(w.ArchiveOptions.KeepDays(), 30);
    EXPECT_EQ(w.ArchiveOptions.MinFreeMB(), 2048);
    EXPECT_EQ(w.ArchiveOptions.HookTimeoutSeconds(), 120);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets hour-complete command: rsync -t \"$VANTREL_FILE\" dc:/in/")), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line turns compression of completed hours on")), 2);
    EXPECT_EQ(Count(QStringLiteral(" Command line turns compression of completed hours off")), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets keep days to '30'")), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets minimum free space to '2048' MiB")), 1);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets hook timeout to '120' seconds.")), 1);
    EXPECT_TRUE(LogLines().filter(QStringLiteral("Unknown command-line option")).isEmpty());

    // The file is read without a SaveForm call, so the options must have been saved during the
    // start. The section name carries the site as "kx9_", with an underscore after the three
    // characters given.
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_kx9_"), QStringLiteral("OnHourComplete"), QString()),
              w.ArchiveOptions.onHourComplete);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Vantrel_kx9_"), QStringLiteral("Gzip"), false));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_kx9_"), QStringLiteral("KeepDays"), QString()), "30");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_kx9_"), QStringLiteral("MinFreeMB"), QString()), "2048");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_kx9_"), QStringLiteral("HookTimeout"), QString()), "120");

    // Turned off again, the keys stay and say so.
    w.ArchiveOptions = TArchiveOptions{};
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const TIniFile off(iniPath);
    // The defaults passed here, true and "x", are the opposite of what is expected, so a key
    // missing from the file would fail the test instead of looking like "off".
    EXPECT_FALSE(off.ReadBool(QStringLiteral("Vantrel_kx9_"), QStringLiteral("Gzip"), true));
    EXPECT_EQ(off.ReadString(QStringLiteral("Vantrel_kx9_"), QStringLiteral("OnHourComplete"), QStringLiteral("x")),
              QString());
}

TEST_F(Window, HourOptions_OfOneSiteDoNotPassToAnotherAndUnusedOnesAreNotWritten) {
    WriteIni("[Vantrel_abcd]\nOnHourComplete=upload\nGzip=1\nKeepDays=9\n[Vantrel_efgh]\nPort=5000\n"
             "[Vantrel]\nLastSite=abcd\n");
    TfVantrel& w = Create();
    EXPECT_EQ(w.ArchiveOptions.onHourComplete, QStringLiteral("upload"));
    EXPECT_TRUE(w.ArchiveOptions.gzip);
    EXPECT_EQ(w.ArchiveOptions.KeepDays(), 9);
    // The section of efgh holds only a port, so loading it must set the archive options back to
    // their defaults; otherwise the upload command of abcd would run for the other site.
    w.eStationName->setText(QStringLiteral("efgh"));
    w.btLoadSiteClick();
    EXPECT_TRUE(w.ArchiveOptions.onHourComplete.isEmpty());
    EXPECT_FALSE(w.ArchiveOptions.gzip);
    EXPECT_EQ(w.ArchiveOptions.KeepDays(), 0);
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const QString saved = QString::fromUtf8(ReadFile(iniPath));
    // Cuts the text at the header of efgh; the section() call below then ends it at the next
    // header, so the keys that abcd rightly keeps are not found by mistake.
    const QString efgh = saved.mid(saved.indexOf(QStringLiteral("[Vantrel_efgh]")));
    for (const char* key : {"OnHourComplete", "Gzip", "KeepDays", "MinFreeMB", "HookTimeout"})
        EXPECT_FALSE(efgh.section(QStringLiteral("\n["), 0, 0).contains(QLatin1String(key))) << key;
}

TEST(HourOptionValues, AreReadWhereUsedAndAnythingElseMeansOff) {
    const struct {
        const char* text;
        int days;
    } cases[] = {{"30", 30}, {" 7 ", 7}, {"0", 0}, {"-3", 0}, {"abc", 0}, {"", 0}, {"1.5", 0}};
    for (const auto& c : cases) {
        TArchiveOptions o;
        // One text goes into three options, since they read numbers by the same rule: blanks
        // around a number are ignored, while a negative, a fraction or a word counts as 0.
        o.keepDays = o.minFreeMB = o.hookTimeout = QString::fromLatin1(c.text);
        EXPECT_EQ(o.KeepDays(), c.days) << c.text;
        EXPECT_EQ(o.MinFreeMB(), c.days) << c.text;
        // The hook timeout has no "off": where the other two give 0, as for "0" or "abc", it gives
        // its default of 600 seconds.
        EXPECT_EQ(o.HookTimeoutSeconds(), c.days > 0 ? c.days : 600) << c.text;
    }
}

TEST(HourOptionValues, TakeTheirValueSoItIsNeverReadAsAnOption) {
    // "--help" is consumed as the command and "--version" as the number of days, so neither flag
    // may be set, although both are options when they stand alone.
    const TProgramOptions options =
        ScanProgramOptions({"vantrel", "--on-hour-complete", "--help", "--gzip", "--keep-days", "--version"});
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.version);
    for (const char* option : {"--on-hour-complete", "--hook-timeout", "--gzip-level", "--keep-days", "--min-free-mb"})
        EXPECT_TRUE(IsValueOption(QString::fromLatin1(option))) << option;
    // The plain switches must be known but take no value; if they were listed as value options,
    // the scan would swallow the argument after them.
    for (const char* option : {"--gzip", "--no-gzip"}) {
        EXPECT_FALSE(IsValueOption(QString::fromLatin1(option))) << option;
        EXPECT_TRUE(IsKnownOption(QString::fromLatin1(option))) << option;
    }
    const QStringList help = HelpLines();
    const QStringList archiveHelp{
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
    };
    for (const QString& line : archiveHelp)
        EXPECT_TRUE(help.contains(line)) << line.toStdString();
    EXPECT_TRUE(help.last().isEmpty());
}

TEST_F(Window, Close_RecordsTheHourInProgressWithItsChunksAndConnections) {
    // 1 March 2026 is day 60 of the year (31 + 28 + 1), and 00:20 falls in the first hour, letter
    // a, which gives the file name abcd060a_2026.cap.
    TestClock clock(Utc(2026, 3, 1, 0, 20, 0));
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "abcd", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 1; }, 5000));
    peer.write("through the link");
    // "through the link" is 16 bytes long; the same 16 must come back in the record and in the log
    // line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == 16; }, 5000));
    const QString file = w.CurrentFilename;
    QTest::mouseClick(w.btExit, Qt::LeftButton);

    // The record ends with a newline, so splitting one record gives two pieces, the second empty.
    // A second record would make three.
    const QList<QByteArray> lines = ReadFile(capture + QStringLiteral("abcd.hours.jsonl")).split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject r = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("abcd060a_2026.cap"));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("abcd060a_2026.cap"));
    EXPECT_EQ(r.value("bytes").toInteger(), 16);
    EXPECT_EQ(r.value("first_byte_utc").toString(), QStringLiteral("2026-03-01T00:20:00.000Z"));
    EXPECT_EQ(r.value("connections").toInt(), 1);
    // The exit comes 20 minutes into the hour, so the record is marked partial.
    EXPECT_TRUE(r.value("partial").toBool());
    EXPECT_EQ(Count(QStringLiteral("Hour ") + r.value("gps_hour").toString() + QStringLiteral(" complete: ") +
                    QFileInfo(file).fileName() + QStringLiteral(", 16 bytes, partial")),
              1);
}

// Records are written on the event loop when the worker reports back, so a record of the stopped hour already
// in the file when the stop returns could only have come from file work done inline.
TEST_F(Window, Stop_HandsThePartialHourToTheWorkerAndReturnsBeforeItIsCompressed) {
    TestClock clock(Utc(2026, 3, 1, 0, 20, 0));
    const quint16 port = FreePort();
    TfVantrel& w = Start({"-server", "-p", QString::number(port), "-d", capture, "-s", "abcd", "--gzip", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    // 6 MiB is 6291456 bytes, enough to make compression real work that a stop doing it inline
    // would have to sit through.
    const QByteArray bytes = Pattern(6 * 1024 * 1024, 7);
    {
        // The peer leaves scope before capture stops. Its bytes have been counted by then, so the
        // disconnection cannot cost any.
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Station().Link().Connections() == 1; }, 5000));
        peer.write(bytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.TotalRecieveCount == bytes.size(); }, 20000));
    }
    const QString records = capture + QStringLiteral("abcd.hours.jsonl");
    const QString gz = capture + QStringLiteral("abcd060a_2026.cap.gz");

    // Nothing that runs the event loop may come between this and the next check: it could deliver
    // the worker's report and write the record, and the check would then fail for a stop that
    // behaved well.
    w.cbACTIVE->setChecked(false);
    EXPECT_FALSE(QFile::exists(records)) << "the stop recorded the hour before returning";

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(records); }, 30000));
    const QList<QByteArray> lines = ReadFile(records).split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject r = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(r.value("file").toString(), QStringLiteral("abcd060a_2026.cap.gz"));
    // The record names the .gz file but counts the captured bytes, 6291456, not the compressed
    // size.
    EXPECT_EQ(r.value("bytes").toInteger(), bytes.size());
    EXPECT_TRUE(r.value("partial").toBool());
    // Unpacking gives an empty or short result for a missing or damaged archive, so the hashes
    // agree only if the whole capture survived.
    EXPECT_EQ(QCryptographicHash::hash(ReadGzip(gz), QCryptographicHash::Sha256),
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // The uncompressed file must be gone once the record exists, or the hour would lie on disk
    // twice.
    EXPECT_FALSE(QFile::exists(capture + QStringLiteral("abcd060a_2026.cap")));
}

TEST_F(Window, GzipLevel_ATakenLevelIsSavedAndAnOutOfRangeOneIsRefused) {
    // Levels run from 1 to 12, so 11 is taken and 13 refused. The refusal leaves the earlier value
    // in place instead of going back to the default of 6.
    TfVantrel& w = Start({"-s", "kx9", "--gzip-level", "11", "--gzip-level", "13"});
    EXPECT_EQ(w.ArchiveOptions.GzipLevel(), 11);
    EXPECT_EQ(Count(QStringLiteral(" Command line sets compression level to '11'")), 1);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Command line refuses --gzip-level '13'")).size(), 1);
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_kx9_"), QStringLiteral("GzipLevel"), QString()), "11");
}
