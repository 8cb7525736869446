#include <QPlainTextEdit>
#include <QStringList>
#include <cstdio>
#include <malloc.h>

#include "EventLog.h"
#include "HostCommand.h"
#include "InspectCommand.h"
#include "JournalStream.h"
#include "OutputFolderCommand.h"
#include "SourcetableCommand.h"
#include "TerminationSignals.h"
#include "VantrelApplication.h"
#include "Version.h"
#include "fVantrel.h"
#include "uCommandLine.h"
#include "uOptionsFile.h"

namespace {
void PrintLines(const QStringList& lines) {
    for (const QString& line : lines)
        std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    // Before anything is written: a service's output goes to the journal, which reads each line's priority; and
    // an output whose reader left must not end the program.
    IgnoreBrokenPipes();
    SetUpJournalStreams();
    InstallQtMessageHandler();
    // A fast stream allocates and frees a few MiB of chunks per flush. Kept in the heap rather than handed
    // back to the system, that memory is reused warm instead of being faulted in afresh on every read.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // Every argument is the program's own: Qt would otherwise take "-reverse", "-style" and the like
    // out of the list, even where they are the value of an option such as "-t".
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const TProgramOptions options = ScanProgramOptions(arguments);
    if (options.help) {
        PrintLines(HelpLines() + UnattendedHelpLines());
        return 0;
    }
    if (options.version) {
        PrintLines({QStringLiteral("Vantrel ") + FileVersion()});
        return 0;
    }
    if (options.sourcetable) {
        // Only the query runs: no window, no capture, no settings read or written.
        int qtArgc = 1;
        QCoreApplication app(qtArgc, argv);
        return RunSourcetableCommand(arguments);
    }
    if (options.host) {
        // One page for every station of the machine, read from their status files: no window, no capture.
        int qtArgc = 1;
        QCoreApplication app(qtArgc, argv);
        return RunHostCommand(arguments);
    }
    // Files are read and the program exits: no window, no capture, no settings read or written.
    if (options.inspect)
        return RunInspectCommand(arguments.mid(options.filesAt));
    if (options.framesOnly)
        return RunFramesOnlyCommand(arguments.mid(options.filesAt));
    // Run before a service's start, as root: a fault of the site's name or file is left for the start to tell.
    if (options.makeOutputFolder) {
        if (!ExactSiteFault(options).isEmpty())
            return 0;
        for (const QString& path : options.optionsFiles)
            if (!ReadOptionsFile(path).error.isEmpty())
                return 0;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        SetRunningHeadless(true);
        int qtArgc = 1;
        TVantrelApplication app(qtArgc, argv);
        TfVantrel window(arguments);
        const TOutputFolderResult made = MakeOutputFolder(window.EffectiveOutputFolder(), options.folderOwner);
        if (!made.message.isEmpty())
            std::fprintf(stderr, "%s\n", made.message.toLocal8Bit().constData());
        return made.status;
    }
    // Before the options file: an instance named by mistake has none, and its name is the fault to tell.
    if (const QString fault = ExactSiteFault(options); !fault.isEmpty()) {
        std::fprintf(stderr, "%s\n", fault.toLocal8Bit().constData());
        return 2;
    }
    // A service must not run with part of its file: the first fault stops the start.
    for (const QString& path : options.optionsFiles) {
        if (const TOptionsFile file = ReadOptionsFile(path); !file.error.isEmpty()) {
            std::fprintf(stderr, "vantrel: %s\n", file.error.toLocal8Bit().constData());
            return 2;
        }
    }
    if (options.printSettings) {
        // The window is made to work the settings out as a start would, and never shown.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        SetRunningHeadless(true);
        int qtArgc = 1;
        TVantrelApplication app(qtArgc, argv);
        TfVantrel window(arguments);
        PrintLines(window.PrintSettings());
        return 0;
    }
    const THeadlessChoice headless =
        ChooseHeadless(options.headless, qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                       qEnvironmentVariable("QT_QPA_PLATFORM"));
    if (headless.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    SetRunningHeadless(headless.headless);
    LogEchoToStdout = headless.headless;

    int qtArgc = 1;
    TVantrelApplication app(qtArgc, argv);
    TfVantrel window(arguments);
    if (headless.automatic)
        window.Log(QStringLiteral(" No display (DISPLAY and WAYLAND_DISPLAY are not set): running headless"));
    HandleProgramSignals(
        &window,
        [&window] {
            window.close();
            // Ends nested loops too, such as an open folder dialog's.
            QCoreApplication::exit(0);
        },
        [&window] { PrintLines(window.StatusPanelNow().split(QLatin1Char('\n'))); },
        [&window] { Guarded([&window] { window.ReloadOptions(); }); });
    // Nobody sees an offscreen window: painting it twice a second would be the largest part of idle CPU.
    if (headless.headless)
        window.setUpdatesEnabled(false);
    window.show();
    app.exec();
    return window.Shutdown();
}
