/*
 * Describes the program's options and the site's settings in one table, from which parsing, help,
 * checking and reloading all draw. A word of the command line is looked up by FindOption, and
 * GivenOptions pairs it with its value where the row says it takes one. A row then either acts on
 * the window through its apply function or names a key whose get and set move text between the
 * window and the settings. SiteKeyRows reduces the table to one row for each such key. The table
 * is built at the first request and stays unchanged, because callers hold pointers to its rows.
 */
#include "uOptionTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "ArchiveOptions.h"
#include "CaptureClock.h"
#include "CaptureFlow.h"
#include "ContentOptions.h"
#include "EventOptions.h"
#include "NtripPasswordSource.h"
#include "StationKeys.h"
#include "TObserveServer.h"
#include "fVantrel.h"
#include "uFileSizeEx.h"
#include "uUtility.h"

namespace {

// The one key of --gzip and --no-gzip.
QString GzipText(const TfVantrel& w) {
    // The same "1" and "0" as the fixedValue of the two rows, so a value read back from the window
    // can be compared as plain text with one from an option, as the reload does with its before
    // and after.
    return w.ArchiveOptions.gzip ? QStringLiteral("1") : QStringLiteral("0");
}
void SetGzip(TfVantrel& w, const QString& value) {
    // Text that ParseSwitch cannot read turns compression off; it does not leave the former
    // setting in place. The rows name CheckSwitch as their check, which is the place for refusing
    // such text, since this setter reports nothing.
    w.ArchiveOptions.gzip = ParseSwitch(value).value_or(false);
}

// Builds three kinds of rows. Those with a windowKey drive the window's own controls through apply
// and have no key, so SiteKeyRows leaves them out and the reload names them in its own list. Those
// with a key belong to the site's settings. Those in the Program help list only make the option
// known, say whether it takes a value and give its help. The order shows outside: HelpOf prints
// the help in it, the reload logs changed settings in it, and of several rows with one key
// SiteKeyRows keeps the first.
std::vector<TOptionRow> MakeTable() {
    // A row with a key needs both get and set, because ReloadableSettings and ApplyReloadedSetting
    // call them without a test. What set stores, get must give back in one spelling: a framing of
    // " 8n1" is trimmed and raised to "8N1", so reloading it over "8N1" counts as no change.
    // Designated initialisers must follow the order in which TOptionRow declares its members, and
    // those left out keep their defaults. An option that takes a value must say so, or the word
    // after it is read as an option of its own.
    return {
        {.name = QStringLiteral("-client"),
         .windowKey = QStringLiteral("Server"),
         .fixedValue = QStringLiteral("0"),
         .help = {QStringLiteral(
             " -client              sets tcp client mode, actively connects to a remote address:port (default)")},
         .apply =
             [](TCommandLineRun& run, const QString&) {
                 // The index is the type's place in cbType and also the value of the Server key:
                 // ReloadableSettings writes currentIndex() as text and ApplyReloadedSetting turns
                 // it back with toInt(). The number here, the fixedValue of the row and the order
                 // of the combo box must therefore change together, or a setting of "0" would
                 // select another type.
                 run.window.cbType->setCurrentIndex(0);
                 // Rows with an apply function write their own log line. Rows with a key carry a
                 // message instead, in which %1 stands for the value.
                 run.window.Log(QStringLiteral(" Command line sets mode to TCP Client"));
             }},
        {.name = QStringLiteral("-server"),
         .windowKey = QStringLiteral("Server"),
         .fixedValue = QStringLiteral("1"),
         .help = {QStringLiteral(" -server  \t\t        sets tcp server mode, waits for connection on port")},
         .apply =
             [](TCommandLineRun& run, const QString&) {
                 // All four mode options write this one index, so when several are applied, as in
                 // "-server -ntrip", the last one stands.
                 run.window.cbType->setCurrentIndex(1);
                 run.window.Log(QStringLiteral(" Command line sets mode to TCP Server"));
             }},
        {.name = QStringLiteral("-ntrip"),
         .windowKey = QStringLiteral("Server"),
         .fixedValue = QStringLiteral("2"),
         .help = {QStringLiteral(" -ntrip               sets NTRIP client mode, takes a mountpoint's stream from the "
                                 "caster at -h/-i and -p")},
         .apply =
             [](TCommandLineRun& run, const QString&) {
                 // Selects the type only. Mountpoint, user, password and version have rows with
                 // keys further down and can be given before or after this option, as none of
                 // those rows touches the type.
                 run.window.cbType->setCurrentIndex(2);
                 run.window.Log(QStringLiteral(" Command line sets mode to NTRIP Client"));
             }},
        {.name = QStringLiteral("-serial"),
         .windowKey = QStringLiteral("Server"),
         .fixedValue = QStringLiteral("3"),
         .help = {QStringLiteral(" -serial              sets serial port mode, reads the receiver on --device")},
         .apply =
             [](TCommandLineRun& run, const QString&) {
                 // Index 3 goes with the fixedValue "3". The device, rate, framing, flow control
                 // and file to send are settings with keys of their own, and this row leaves them
                 // as they are.
                 run.window.cbType->setCurrentIndex(3);
                 run.window.Log(QStringLiteral(" Command line sets mode to Serial Port"));
             }},
        {.name = QStringLiteral("-d"),
         .takesValue = true,
         .windowKey = QStringLiteral("OutPath"),
         .help = {QStringLiteral(
             " -d _directory_\t\t    set output folder for .cap and log files, defaults to 'My Documents'")},
         .apply =
             [](TCommandLineRun& run, const QString& value) {
                 // The quotes must come off before the trailing separator goes on. In the other
                 // order a quoted folder such as "/data/cap" would get its separator behind the
                 // closing quote, outside the path.
                 run.window.eOutPath->setText(IncludeTrailingBackslash(StripQuotes(value)));
                 // Logs the field and not the argument, so the line shows the folder as it will be
                 // used, with the quotes gone and the separator added.
                 run.window.Log(QStringLiteral(" Command line sets output path: ") + run.window.eOutPath->text());
             }},
        {.name = QStringLiteral("-s"),
         .takesValue = true,
         .windowKey = QStringLiteral("Site"),
         .help = {QStringLiteral(
             " -s site\t\t\t        site name, will be '_' padded to 4-characters, lowercase, alphanumeric")},
         .apply =
             [](TCommandLineRun& run, const QString& value) {
                 // The name goes into the field first because LoadCommandLineSite is not passed
                 // one: its only argument is the run's keysGiven. Changing the order would start
                 // the load while the field still holds the earlier site.
                 run.window.eStationName->setText(NormalizeSite(value));
                 run.window.Log(QStringLiteral(" Command line sets site: ") + run.window.eStationName->text());
                 run.window.LoadCommandLineSite(run.keysGiven);
                 // Set after the load has returned, so an exception from it leaves the run without
                 // a site marked as given.
                 run.siteGiven = true;
             }},
        {.name = QStringLiteral("-i"),
         .takesValue = true,
         .windowKey = QStringLiteral("IP"),
         .help = {QStringLiteral(" -i ###.###.###.###   dotted IP address (same as -h)")},
         .apply =
             [](TCommandLineRun& run, const QString& value) {
                 // An address or a host name is taken as it stands, with no check in this row. -h
                 // writes the same field under the same window key, so the one applied last wins.
                 run.window.eIP->setText(value);
                 run.window.Log(QStringLiteral(" Command line sets IP: ") + run.window.eIP->text());
             }},
        {.name = QStringLiteral("-h"),
         .takesValue = true,
         .windowKey = QStringLiteral("IP"),
         .help = {QStringLiteral(" -h xxxx.xxxxxxx.xxx  hostname (same as -i)")},
         .apply =
             [](TCommandLineRun& run, const QString& value) {
                 // Kept equal to the -i row in both the field and the key; if the two wrote to
                 // different places, the order "-i then -h" would no longer settle which host is
                 // used.
                 run.window.eIP->setText(value);
                 run.window.Log(QStringLiteral(" Command line sets IP: ") + run.window.eIP->text());
             }},
        {.name = QStringLiteral("-p"),
         .takesValue = true,
         .windowKey = QStringLiteral("Port"),
         .help = {QStringLiteral(" -p ####          \t  port number")},
         .apply =
             [](TCommandLineRun& run, const QString& value) {
                 // The port stays text from here on, as ReloadableSettings reads it from the same
                 // field, so "02101" and "2101" count as different values when a reload compares
                 // them.
                 run.window.ePort->setText(value);
                 run.window.Log(QStringLiteral(" Command line sets Port: ") + run.window.ePort->text());
             }},
        {.name = QStringLiteral("+a"),
         .help = {QStringLiteral(" +a\t\t\t              auto start")},
         .apply =
             [](TCommandLineRun& run, const QString&) {
                 // Nothing starts here. The wish is only noted in the run, for the code that holds
                 // the run to act on, so this row does not depend on which options have been
                 // applied before it.
                 run.autoStart = true;
                 run.window.Log(QStringLiteral(" Command line requests AUTO start."));
             }},
        {.name = QStringLiteral("+m"),
         .help = {QStringLiteral(" +m\t\t\t              minimize to task bar after loading")},
         .apply =
             [](TCommandLineRun& run, const QString&) {
                 // Armed again with the 125 ms the window made it with.
                 RestartTimer(*run.window.MinimizeTimer, run.window.MinimizeTimer->interval());
                 // The window is not minimised by this row itself: a QTimer fires from the event
                 // loop, so the line announces what the armed timer will do later.
                 run.window.Log(QStringLiteral(" Command line requests minimization after start."));
             }},
        {.name = QStringLiteral("-l"),
         .windowKey = QStringLiteral("Log2File"),
         .fixedValue = QStringLiteral("0"),
         .help = {QStringLiteral(" -l / +l              disable / enable log file; _site_.log")},
         .apply = [](TCommandLineRun& run, const QString&) { run.window.cbLogFile->setChecked(false); }},
        {.name = QStringLiteral("+l"),
         .windowKey = QStringLiteral("Log2File"),
         .fixedValue = QStringLiteral("1"),
         .apply = [](TCommandLineRun& run, const QString&) { run.window.cbLogFile->setChecked(true); }},
        {.name = QStringLiteral("-t"),
         .takesValue = true,
         .windowKey = QStringLiteral("Timeout"),
         .help = {QStringLiteral(" -t xx.x              set restart timeout to xx.x seconds, client: if no characters "
                                 "received channel will auto reconnect; default 20 seconds")},
         .apply =
             [](TCommandLineRun& run, const QString& value) {
                 run.window.eTimeout->setText(value);
                 // The quotes make an empty or blank value visible: an empty argument after -t is
                 // logged as '' and not as a gap in the sentence.
                 run.window.Log(QStringLiteral(" Command line sets timeout to '") + run.window.eTimeout->text() +
                                QStringLiteral("' seconds."));
             }},
        {.name = QStringLiteral("?"), .apply = [](TCommandLineRun& run, const QString&) { run.window.btHelpClick(); }},

        {.name = QStringLiteral("--flush-after"),
         .takesValue = true,
         .check = CheckFlushAfter,
         .key = QStringLiteral("FlushAfter"),
         .defaultValue = QStringLiteral("15"),
         .help = {QStringLiteral(" --flush-after s      write received bytes to their file at most s seconds after "
                                 "they arrive, 0.05 to 3600; default 15"),
                  QStringLiteral("                      (a crash loses up to that much); a connection that ends is "
                                 "written at once")},
         .message = QStringLiteral(" Command line sets flush-after to '%1' seconds"),
         .get = [](const TfVantrel& w) { return w.FlushAfter; },
         .set = [](TfVantrel& w, const QString& v) { w.FlushAfter = v; }},
        {.name = QStringLiteral("--on-hour-complete"),
         .takesValue = true,
         .key = QStringLiteral("OnHourComplete"),
         .help = {QStringLiteral(" --on-hour-complete 'command'  run after each hour's record through /bin/sh -c, with "
                                 "VANTREL_FILE, VANTREL_SITE, VANTREL_HOUR, VANTREL_BYTES, VANTREL_SHA256, "
                                 "VANTREL_PARTIAL; a failure is retried")},
         .message = QStringLiteral(" Command line sets hour-complete command: %1"),
         .get = [](const TfVantrel& w) { return w.ArchiveOptions.onHourComplete; },
         .set = [](TfVantrel& w, const QString& v) { w.ArchiveOptions.onHourComplete = v; }},
        {.name = QStringLiteral("--hook-timeout"),
         .takesValue = true,
         .check = CheckHookTimeout,
         .key = QStringLiteral("HookTimeout"),
         .help = {QStringLiteral(" --hook-timeout ss    end a hook running longer than ss seconds; default 600")},
         .message = QStringLiteral(" Command line sets hook timeout to '%1' seconds."),
         .get = [](const TfVantrel& w) { return w.ArchiveOptions.hookTimeout; },
         .set = [](TfVantrel& w, const QString& v) { w.ArchiveOptions.hookTimeout = v; }},
        {.name = QStringLiteral("--gzip"),
         .check = CheckSwitch,
         .key = QStringLiteral("Gzip"),
         .fixedValue = QStringLiteral("1"),
         .defaultValue = QStringLiteral("0"),
         .help = {QStringLiteral(" --gzip / --no-gzip   compress each completed hour to .cap.gz")},
         .message = QStringLiteral(" Command line turns compression of completed hours on"),
         .get = GzipText,
         .set = SetGzip},
        {.name = QStringLiteral("--no-gzip"),
         .check = CheckSwitch,
         .key = QStringLiteral("Gzip"),
         .fixedValue = QStringLiteral("0"),
         .defaultValue = QStringLiteral("0"),
         .message = QStringLiteral(" Command line turns compression of completed hours off"),
         .get = GzipText,
         .set = SetGzip},
        {.name = QStringLiteral("--gzip-level"),
         .takesValue = true,
         .check = CheckGzipLevel,
         .key = QStringLiteral("GzipLevel"),
         .help = {QStringLiteral(" --gzip-level n       compression level of completed hours, 1 (fastest) to 12 "
                                 "(smallest); default 6")},
         .message = QStringLiteral(" Command line sets compression level to '%1'"),
         .get = [](const TfVantrel& w) { return w.ArchiveOptions.gzipLevel; },
         .set = [](TfVantrel& w, const QString& v) { w.ArchiveOptions.gzipLevel = v; }},
        {.name = QStringLiteral("--keep-days"),
         .takesValue = true,
         .check = CheckKeepDays,
         .key = QStringLiteral("KeepDays"),
         .help = {QStringLiteral(" --keep-days n        delete this site's completed files older than n days")},
         .message = QStringLiteral(" Command line sets keep days to '%1'"),
         .get = [](const TfVantrel& w) { return w.ArchiveOptions.keepDays; },
         .set = [](TfVantrel& w, const QString& v) { w.ArchiveOptions.keepDays = v; }},
        {.name = QStringLiteral("--min-free-mb"),
         .takesValue = true,
         .check = CheckMinFreeMB,
         .key = QStringLiteral("MinFreeMB"),
         .help = {QStringLiteral(
             " --min-free-mb m      delete this site's oldest completed files while less than m MiB are free")},
         .message = QStringLiteral(" Command line sets minimum free space to '%1' MiB"),
         .get = [](const TfVantrel& w) { return w.ArchiveOptions.minFreeMB; },
         .set = [](TfVantrel& w, const QString& v) { w.ArchiveOptions.minFreeMB = v; }},
        {.name = QStringLiteral("--listen"),
         .takesValue = true,
         .check = CheckListenAddressKey,
         .key = QStringLiteral("ListenAddress"),
         .help = {QStringLiteral(" --listen address     server: listen on this address only; :: for every IPv6 and "
                                 "IPv4 address; default every IPv4 address")},
         .message = QStringLiteral(" Command line sets listen address: %1"),
         .get = [](const TfVantrel& w) { return w.ListenAddress; },
         .set = [](TfVantrel& w, const QString& v) { w.ListenAddress = v; }},

        {.name = QStringLiteral("--mountpoint"),
         .takesValue = true,
         .key = QStringLiteral("NtripMountpoint"),
         .help = {QStringLiteral(" --mountpoint NAME    the caster's mountpoint the NTRIP client captures")},
         .message = QStringLiteral(" Command line sets NTRIP mountpoint: %1"),
         .get = [](const TfVantrel& w) { return w.eMountpoint->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eMountpoint->setText(v); }},
        {.name = QStringLiteral("--ntrip-user"),
         .takesValue = true,
         .key = QStringLiteral("NtripUser"),
         .help = {QStringLiteral(" --ntrip-user NAME    user name for the caster; the password comes from "
                                 "--ntrip-password-file, the credential ntrip-password,"),
                  QStringLiteral("                      VANTREL_NTRIP_PASSWORD, else the site's settings")},
         .message = QStringLiteral(" Command line sets NTRIP user: %1"),
         .get = [](const TfVantrel& w) { return w.eNtripUser->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eNtripUser->setText(v); }},
        // The path only: the password stays in its file, out of the settings and the command line.
        {.name = QStringLiteral("--ntrip-password-file"),
         .takesValue = true,
         .check = CheckPasswordFile,
         .key = QStringLiteral("NtripPasswordFile"),
         .help = {QStringLiteral(" --ntrip-password-file FILE  the caster's password is this file's bytes, less "
                                 "one line end at its end")},
         .message = QStringLiteral(" Command line sets NTRIP password file: %1"),
         .get = [](const TfVantrel& w) { return w.NtripPasswordFile; },
         .set = [](TfVantrel& w, const QString& v) { w.SetNtripPasswordFile(v); }},
        // Never an option: a command line is readable by every user of the machine.
        {.key = QStringLiteral("NtripPassword"),
         .get = [](const TfVantrel& w) { return w.eNtripPassword->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eNtripPassword->setText(v); }},
        {.name = QStringLiteral("--ntrip-version"),
         .takesValue = true,
         .check = CheckNtripVersionKey,
         .key = QStringLiteral("NtripVersion"),
         .defaultValue = QStringLiteral("2"),
         .help = {QStringLiteral(" --ntrip-version V    1, 2 (default) or 2s (version 2 over TLS)")},
         .message = QStringLiteral(" Command line sets NTRIP version '%1'"),
         .get = [](const TfVantrel& w) { return w.cbNtripVersion->currentText(); },
         .set = [](TfVantrel& w, const QString& v) { w.cbNtripVersion->setCurrentText(ShownNtripVersion(v)); }},
        {.name = QStringLiteral("--tls-ca"),
         .takesValue = true,
         .key = QStringLiteral("TlsCaFile"),
         .help = {QStringLiteral(" --tls-ca FILE        a CA certificate trusted besides the system's for version 2s "
                                 "(a self-signed caster's own certificate)")},
         .message = QStringLiteral(" Command line sets TLS CA file: %1"),
         .get = [](const TfVantrel& w) { return w.eTlsCaFile->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eTlsCaFile->setText(v); }},
        {.name = QStringLiteral("--device"),
         .takesValue = true,
         .key = QStringLiteral("SerialDevice"),
         .help = {QStringLiteral(" --device PATH        the receiver's serial port, best a stable name such as "
                                 "/dev/serial/by-id/...")},
         .message = QStringLiteral(" Command line sets serial device: %1"),
         .get = [](const TfVantrel& w) { return w.eSerialDevice->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eSerialDevice->setText(v); }},
        {.name = QStringLiteral("--baud"),
         .takesValue = true,
         .check = CheckSerialBaudKey,
         .key = QStringLiteral("SerialBaud"),
         .defaultValue = QStringLiteral("115200"),
         .help = {QStringLiteral(" --baud N             the serial port's rate, one of the standard rates; default "
                                 "115200")},
         .message = QStringLiteral(" Command line sets serial rate to '%1'"),
         .get = [](const TfVantrel& w) { return w.eSerialBaud->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eSerialBaud->setText(v); }},
        {.name = QStringLiteral("--framing"),
         .takesValue = true,
         .check = CheckSerialFramingKey,
         .key = QStringLiteral("SerialFraming"),
         .defaultValue = QStringLiteral("8N1"),
         .help = {QStringLiteral(" --framing 8N1        data bits 5-8, parity N, E or O, stop bits 1 or 2; default "
                                 "8N1")},
         .message = QStringLiteral(" Command line sets serial framing to '%1'"),
         .get = [](const TfVantrel& w) { return w.eSerialFraming->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eSerialFraming->setText(v.trimmed().toUpper()); }},
        {.name = QStringLiteral("--flow"),
         .takesValue = true,
         .check = CheckSerialFlowKey,
         .key = QStringLiteral("SerialFlow"),
         .defaultValue = QStringLiteral("none"),
         .help = {QStringLiteral(" --flow none|rtscts|xonxoff  the serial port's flow control; default none")},
         .message = QStringLiteral(" Command line sets serial flow control to '%1'"),
         .get = [](const TfVantrel& w) { return w.cbSerialFlow->currentText(); },
         .set = [](TfVantrel& w, const QString& v) { w.cbSerialFlow->setCurrentText(v.trimmed()); }},
        {.name = QStringLiteral("--on-open"),
         .takesValue = true,
         .key = QStringLiteral("SerialOnOpen"),
         .help = {QStringLiteral(" --on-open FILE       write FILE's bytes (the receiver's commands) to the serial "
                                 "port after each open; nothing else is ever sent")},
         .message = QStringLiteral(" Command line sets the file written after each open: %1"),
         .get = [](const TfVantrel& w) { return w.eSerialOnOpen->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eSerialOnOpen->setText(v); }},
        {.name = QStringLiteral("--max-backoff"),
         .takesValue = true,
         .check = CheckMaxBackoffKey,
         .key = QStringLiteral("MaxBackoff"),
         .help = {QStringLiteral(" --max-backoff s      after a refused or failed connection wait 1, 2, 4 ... seconds, "
                                 "at most s, before the next"),
                  QStringLiteral("                      attempt; a caster's default 256, a serial port's 60, the "
                                 "TCP client's the time-out restart")},
         .message = QStringLiteral(" Command line sets the longest wait before reconnecting to '%1' seconds"),
         .get = [](const TfVantrel& w) { return w.MaxBackoff; },
         .set = [](TfVantrel& w, const QString& v) { w.MaxBackoff = v; }},
        {.name = QStringLiteral("--outage-after"),
         .takesValue = true,
         .check = CheckOutageAfter,
         .key = QStringLiteral("OutageAfter"),
         .help = {QStringLiteral(" --outage-after s     log Begin_Outage after s seconds without data while capturing, "
                                 "End_Outage with the next data;"),
                  QStringLiteral("                      default the time-out (-t), 0 for none")},
         .message = QStringLiteral(" Command line sets outage threshold to '%1' seconds"),
         .get = [](const TfVantrel& w) { return w.EventOptions.outageAfter; },
         .set = [](TfVantrel& w, const QString& v) { w.EventOptions.outageAfter = v; }},
        {.name = QStringLiteral("--on-event"),
         .takesValue = true,
         .key = QStringLiteral("OnEvent"),
         .help = {QStringLiteral(" --on-event 'command' run for each event through /bin/sh -c, with VANTREL_EVENT "
                                 "(begin_outage, end_outage, hook_failed,"),
                  QStringLiteral("                      disk_low, clock_unsynced, clock_synced, begin_corrupted, "
                                 "end_corrupted, station_changed,"),
                  QStringLiteral("                      types_missing), VANTREL_SITE, VANTREL_TIME, VANTREL_DETAIL")},
         .message = QStringLiteral(" Command line sets event command: %1"),
         .get = [](const TfVantrel& w) { return w.EventOptions.onEvent; },
         .set = [](TfVantrel& w, const QString& v) { w.EventOptions.onEvent = v; }},
        {.name = QStringLiteral("--content"),
         .takesValue = true,
         .check = CheckContent,
         .key = QStringLiteral("Content"),
         .defaultValue = QStringLiteral("on"),
         .help = {QStringLiteral(" --content on|off     read the stream's RTCM 3, UBX and NMEA frames for each hour's "
                                 "record and the status; default on")},
         .message = QStringLiteral(" Command line turns content inspection %1"),
         .get = [](const TfVantrel& w) { return w.ContentOptions().content; },
         .set =
             [](TfVantrel& w, const QString& v) {
                 // The text is not compared here. A scratch TContentOptions gets it and Enabled()
                 // decides, so that the option, the settings and the check box share one reading
                 // of it. The other members keep their defaults and are not carried over to the
                 // window.
                 TContentOptions options;
                 options.content = v;
                 // The box is the place where the setting lives. setChecked emits toggled only
                 // when the state changes, so applying the present value again sets off nothing
                 // that is connected to that signal.
                 w.cbContent->setChecked(options.Enabled());
             }},
        {.name = QStringLiteral("--corrupted-after"),
         .takesValue = true,
         .check = CheckCorruptedAfter,
         .key = QStringLiteral("CorruptedAfter"),
         .defaultValue = QStringLiteral("60"),
         .help = {QStringLiteral(" --corrupted-after s  call the stream corrupted after s seconds of data without a "
                                 "valid frame; default 60, 0 for none")},
         .message = QStringLiteral(" Command line sets corrupted threshold to '%1' seconds"),
         .get = [](const TfVantrel& w) { return w.eCorruptedAfter->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eCorruptedAfter->setText(v); }},
        {.name = QStringLiteral("--arp-tolerance"),
         .takesValue = true,
         .check = CheckArpTolerance,
         .key = QStringLiteral("ArpTolerance"),
         .defaultValue = QStringLiteral("1"),
         .help = {QStringLiteral(" --arp-tolerance m    metres the antenna position sent may move before it counts "
                                 "as changed; default 1")},
         .message = QStringLiteral(" Command line sets ARP tolerance to '%1' m"),
         .get = [](const TfVantrel& w) { return w.eArpTolerance->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eArpTolerance->setText(v); }},
        {.name = QStringLiteral("--expect-types"),
         .takesValue = true,
         .check = CheckExpectTypes,
         .key = QStringLiteral("ExpectTypes"),
         .help = {QStringLiteral(" --expect-types LIST  message types the stream should carry, e.g. "
                                 "1005,1077,1087,1230 (RTCM 3), 01-07 (UBX),"),
                  QStringLiteral("                      GNGGA (NMEA); default none")},
         .message = QStringLiteral(" Command line sets expected types: %1"),
         .get = [](const TfVantrel& w) { return w.eExpectTypes->text(); },
         .set = [](TfVantrel& w, const QString& v) { w.eExpectTypes->setText(v); }},

        {.name = QStringLiteral("--http"),
         .takesValue = true,
         .check = CheckHttpListen,
         .key = QStringLiteral("HttpListen"),
         .help = {QStringLiteral(" --http ADDRESS:PORT  serve /metrics, /status.json and /healthz on this address "
                                 "only, e.g. 127.0.0.1:9101"),
                  QStringLiteral("                      or [::1]:9101 (port 0: any free one, logged); '' for off "
                                 "(default)")},
         .message = QStringLiteral(" Command line sets HTTP endpoint: %1"),
         .get = [](const TfVantrel& w) { return w.HttpListen; },
         .set =
             [](TfVantrel& w, const QString& v) {
                 // The member is stored first because ObserverSettingChanged takes no argument and
                 // can only find the new text in the window. Called the other way round, it would
                 // be working with the previous address.
                 w.HttpListen = v;
                 // A reload comes through here too, and without comparing the old text with the
                 // new, so this call must be harmless when nothing changed. ReloadOptions tells
                 // the station itself, once, after all keys have been set.
                 w.ObserverSettingChanged();
             }},
        {.name = QStringLiteral("--metrics-file"),
         .takesValue = true,
         .key = QStringLiteral("MetricsFile"),
         .help = {QStringLiteral(" --metrics-file PATH  write the /metrics text to PATH every 15 s, replaced "
                                 "atomically (node_exporter's"),
                  QStringLiteral("                      textfile collector); '' for off (default)")},
         .message = QStringLiteral(" Command line sets metrics file: %1"),
         .get = [](const TfVantrel& w) { return w.MetricsFile; },
         .set =
             [](TfVantrel& w, const QString& v) {
                 // Same order as for the HTTP address: store, then announce. An empty path is
                 // stored like any other, and it is the value that means off.
                 w.MetricsFile = v;
                 w.ObserverSettingChanged();
             }},
        {.name = QStringLiteral("--status-dir"),
         .takesValue = true,
         .key = QStringLiteral("StatusDir"),
         .help = {QStringLiteral(" --status-dir DIR     keep DIR/<site>.json (/status.json) and DIR/<site>.prom "
                                 "(/metrics), replaced"),
                  QStringLiteral("                      every 5 s and removed at a clean stop, for the host's page; "
                                 "'' for off (default)")},
         .message = QStringLiteral(" Command line sets status folder: %1"),
         .get = [](const TfVantrel& w) { return w.StatusDir; },
         .set =
             [](TfVantrel& w, const QString& v) {
                 // Stored before the announcement as above. Each of these three setters announces
                 // on its own, so setting all three gives three calls, and the first two come
                 // while later settings may still hold their old text.
                 w.StatusDir = v;
                 w.ObserverSettingChanged();
             }},

        // Taken by the program before any window exists.
        {.name = QStringLiteral("--headless"),
         .help = {QStringLiteral(" --headless           run without a window; every log line also goes to standard "
                                 "output"),
                  QStringLiteral("                      (chosen by itself when neither DISPLAY nor WAYLAND_DISPLAY is "
                                 "set)")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--sourcetable"),
         .help = {QStringLiteral(" --sourcetable        print the sourcetable of the NTRIP caster at -h/-i and -p "
                                 "(default 2101) and exit;"),
                  QStringLiteral("                      with --ntrip-version 1|2|2s, --ntrip-user NAME, --tls-ca FILE; "
                                 "the password from"),
                  QStringLiteral("                      --ntrip-password-file, the credential ntrip-password or "
                                 "VANTREL_NTRIP_PASSWORD")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--host"),
         .takesValue = true,
         .help = {QStringLiteral(" --host ADDRESS:PORT  serve one page, /metrics and /healthz for every station whose "
                                 "--status-dir is DIR"),
                  QStringLiteral("                      (--status-dir DIR, default /run/vantrel), e.g. 127.0.0.1:9190; "
                                 "no window, no capture")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--inspect"),
         .takesValue = true,
         .help = {QStringLiteral(" --inspect FILE...    print one JSON line per capture file (.cap or .cap.gz): its "
                                 "bytes and the frames,"),
                  QStringLiteral("                      station and epochs it holds, as an hour's record gives them; "
                                 "then exit")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--frames-only"),
         .takesValue = true,
         .help = {QStringLiteral(" --frames-only FILE   write the whole, checked frames of a capture file to standard "
                                 "output, without the"),
                  QStringLiteral("                      bytes between them; then exit")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--options-file"),
         .takesValue = true,
         .help = {QStringLiteral(" --options-file FILE  take options from FILE, one a line as on the command line ('#' "
                                 "starts a comment);"),
                  QStringLiteral("                      every setting of the site is then the file's or its default, "
                                 "never a stored one;"),
                  QStringLiteral("                      options after it on the command line win over the file's")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--exact-site"),
         .help = {QStringLiteral(" --exact-site         take -s only as a site name already (4 characters of a-z, 0-9 "
                                 "and _), else exit 2;"),
                  QStringLiteral("                      for a service, whose instance name is the site")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--make-output-folder"),
         .takesValue = true,
         .help = {QStringLiteral(" --make-output-folder USER  make the output folder these options give, owned by "
                                 "USER, and exit;"),
                  QStringLiteral("                      the service runs it as root before each start")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--print-settings"),
         .help = {QStringLiteral(" --print-settings     print the site's settings that these options give, each with "
                                 "where it comes from, and exit")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--help"),
         .help = {QStringLiteral(" --help               print this list and exit")},
         .helpList = THelpList::Program},
        {.name = QStringLiteral("--version"),
         .help = {QStringLiteral(" --version            print the program name and version and exit")},
         .helpList = THelpList::Program},
    };
}
} // namespace

// Returns a reference on purpose. FindOption and SiteKeyRows hand out addresses of rows, which
// stay valid until the program ends because this vector is const and does not grow; a copy
// returned here would leave those pointers dangling.
const std::vector<TOptionRow>& OptionTable() {
    // Built by the first call and not while the program loads, so it does not depend on the order
    // in which globals of other source files are set up. The language guarantees that the building
    // happens once even if threads meet here.
    static const std::vector<TOptionRow> table = MakeTable();
    return table;
}

// Compares whole names with case, so "--gzip" does not match "--gzip-level" and "-P" is not "-p".
// A form with an equals sign, such as "--baud=9600", is not split and finds no row. The result
// points into the shared table; the caller must not delete it.
const TOptionRow* FindOption(const QString& argument) {
    // The test for an empty name matters because the NtripPassword row has none: without it an
    // empty argument would match that row and turn the password into something an argument can
    // select. The loop variable must stay a reference, since its address is returned.
    for (const TOptionRow& row : OptionTable())
        if (!row.name.isEmpty() && row.name == argument)
            return &row;
    // Null is the answer for an unknown word, and IsKnownOption and IsValueOption build on it, so
    // callers have to test before using the row.
    return nullptr;
}

// Splits the arguments into options with their values, in the order given and with repeats kept.
// Reading starts at index 0, so the program's own name must already be gone; ScanProgramOptions,
// in contrast, takes the full list and starts at 1. The list "-s", "abcd", "+a", "foo" gives three
// entries: -s with the value "abcd", +a without a value, and foo with a null row.
QList<TGivenOption> GivenOptions(const QStringList& arguments) {
    QList<TGivenOption> given;
    qsizetype i = 0;
    while (i < arguments.size()) {
        // The index moves on while the option is taken, so below it already stands on the word
        // that may be the value.
        TGivenOption next{arguments[i++], nullptr, {}};
        next.row = FindOption(next.option);
        // A value option at the very end has nothing to take: its value stays as initialised and
        // nothing is read past the list. The entry is still returned, with its row set.
        if (next.row && next.row->takesValue && i < arguments.size())
            next.value = arguments[i];
        // The value is stepped over whatever it looks like, so "-d", "-server" is one option with
        // the folder "-server" and selects no mode. For a value option standing last the index
        // ends one past the size, which is why the loop tests with less-than and not for equality.
        if (next.row && next.row->takesValue)
            ++i;
        // Unknown words are passed on as well, with a null row, so that the caller can tell them
        // from known options and decide what to do with them.
        given << next;
    }
    return given;
}

// Gives one row for each key of the site's settings, in table order. The reload reads, applies and
// logs through this list, so a key that came twice would be applied and reported twice. The vector
// is made anew on each call, but its pointers lead into the shared table and outlive it.
std::vector<const TOptionRow*> SiteKeyRows() {
    std::vector<const TOptionRow*> rows;
    QStringList seen;
    for (const TOptionRow& row : OptionTable()) {
        // Rows without a key are the window's own controls and the program-level options; letting
        // one through would have ReloadableSettings call a get it does not have. For the key Gzip
        // the --gzip row is kept and --no-gzip dropped, which loses nothing as both use the same
        // get and set. NtripPassword is kept although it has no option name.
        if (row.key.isEmpty() || seen.contains(row.key))
            continue;
        seen << row.key;
        // The address is that of the row in the table because the loop variable is a reference.
        // Looping by value would store the address of a copy that is gone after each pass.
        rows.push_back(&row);
    }
    return rows;
}
