/*
 * Finds out what the arguments ask of the program itself, builds the help texts and decides
 * whether to run without a window. Which options exist, which take a value and what their help
 * says comes from the option table, so the scan can step over values of options it does not act
 * on. ScanProgramOptions fills the record that ExactSiteFault then judges; nothing here keeps
 * state between calls.
 */
#include "uCommandLine.h"

#include "CaptureClock.h"
#include "uOptionTable.h"

bool IsValueOption(const QString& option) {
    const TOptionRow* row = FindOption(option);
    return row && row->takesValue;
}

bool IsKnownOption(const QString& option) {
    return FindOption(option) != nullptr;
}

// Words it does not know are passed over without a report. In "-d --version --headless" the table
// says that -d takes a value, so "--version" is skipped as a folder and only headless is set.
TProgramOptions ScanProgramOptions(const QStringList& arguments) {
    TProgramOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--inspect") || argument == QLatin1String("--frames-only")) {
            // What follows are file names, whatever they look like.
            options.inspect = argument == QLatin1String("--inspect");
            options.framesOnly = !options.inspect;
            // For "vantrel --inspect a.cap" this is 2; with no file after the option it equals the
            // size of the list, so a user must compare before indexing.
            options.filesAt = i + 1;
            break;
        }
        if (argument == QLatin1String("--options-file")) {
            // value() gives empty text past the end, so an option standing last adds an empty
            // entry instead of reading out of range.
            options.optionsFiles << arguments.value(i + 1);
            ++i;
        } else if (argument == QLatin1String("-s")) {
            options.sites << arguments.value(i + 1);
            ++i;
        } else if (argument == QLatin1String("--make-output-folder")) {
            options.makeOutputFolder = true;
            options.folderOwner = arguments.value(i + 1);
            ++i;
        } else if (argument == QLatin1String("--host")) {
            options.host = true;
            ++i;
        } else if (IsValueOption(argument))
            ++i;
        else if (argument == QLatin1String("--help"))
            options.help = true;
        else if (argument == QLatin1String("--version"))
            options.version = true;
        else if (argument == QLatin1String("--headless"))
            options.headless = true;
        else if (argument == QLatin1String("--sourcetable"))
            options.sourcetable = true;
        else if (argument == QLatin1String("--print-settings"))
            options.printSettings = true;
        else if (argument == QLatin1String("--exact-site"))
            options.exactSite = true;
    }
    return options;
}

QString ExactSiteFault(const TProgramOptions& options) {
    if (!options.exactSite)
        return {};
    // Without a name the last site saved would be taken, which may be another instance's.
    if (options.sites.isEmpty())
        return QStringLiteral("vantrel: --exact-site needs the site's name as -s SITE");
    // The first name that NormalizeSite would alter ends the check, and the message offers the
    // altered form.
    for (const QString& site : options.sites)
        if (NormalizeSite(site) != site)
            return QStringLiteral("vantrel: the instance name '%1' is not a site name: 4 characters of a-z, 0-9 and "
                                  "_, e.g. '%2'")
                .arg(site, NormalizeSite(site));
    return {};
}

namespace {
QStringList HelpOf(THelpList list) {
    QStringList lines;
    for (const TOptionRow& row : OptionTable())
        if (row.helpList == list)
            lines << row.help;
    return lines;
}
} // namespace

QStringList HelpLines() {
    return QStringList{QStringLiteral("Vantrel [options]")} + HelpOf(THelpList::Window) + QStringList{QString()};
}

QStringList UnattendedHelpLines() {
    return HelpOf(THelpList::Program) +
           QStringList{QStringLiteral(
               " SIGTERM, SIGINT, SIGHUP end the program as Exit does; SIGUSR1 prints the status panel; SIGUSR2 "
               "reloads the options file")};
}

THeadlessChoice ChooseHeadless(bool requested, const QString& display, const QString& waylandDisplay,
                               const QString& platform) {
    // These Qt platforms draw on no screen. That is a choice made by the caller, so automatic
    // stays false.
    if (requested || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {true, false};
    // Platforms such as linuxfb or vnc need no display; only the desktop ones do.
    const bool needsDisplay = platform.isEmpty() || platform.startsWith(QLatin1String("xcb")) ||
                              platform.startsWith(QLatin1String("wayland"));
    // One display set is enough for a window. With neither set, an empty platform or "xcb" gives
    // headless and automatic, while "vnc" falls through to a normal window.
    if (needsDisplay && display.isEmpty() && waylandDisplay.isEmpty())
        return {true, true};
    return {};
}
