#include "uCommandLine.h"

namespace {
const QStringList ValueOptions{QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("-i"),
                               QStringLiteral("-h"), QStringLiteral("-p"), QStringLiteral("-t")};
const QStringList FlagOptions{QStringLiteral("-client"), QStringLiteral("-server"),  QStringLiteral("+a"),
                              QStringLiteral("+m"),      QStringLiteral("-l"),       QStringLiteral("+l"),
                              QStringLiteral("?"),       QStringLiteral("--help"),   QStringLiteral("--version"),
                              QStringLiteral("--headless")};
} // namespace

bool IsValueOption(const QString& option) {
    return ValueOptions.contains(option);
}

bool IsKnownOption(const QString& option) {
    return IsValueOption(option) || FlagOptions.contains(option);
}

TProgramOptions ScanProgramOptions(const QStringList& arguments) {
    TProgramOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (IsValueOption(argument))
            ++i;
        else if (argument == QLatin1String("--help"))
            options.help = true;
        else if (argument == QLatin1String("--version"))
            options.version = true;
        else if (argument == QLatin1String("--headless"))
            options.headless = true;
    }
    return options;
}

QStringList HelpLines() {
    return {
        QStringLiteral("Vantrel [options]"),
        QStringLiteral(" -client              sets tcp client mode, actively connects to a remote address:port (default)"),
        QStringLiteral(" -server  \t\t        sets tcp server mode, waits for connection on port"),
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
        QString(),
    };
}

QStringList UnattendedHelpLines() {
    return {
        QStringLiteral(" --headless           run without a window; every log line also goes to standard output"),
        QStringLiteral("                      (chosen by itself when neither DISPLAY nor WAYLAND_DISPLAY is set)"),
        QStringLiteral(" --help               print this list and exit"),
        QStringLiteral(" --version            print the program name and version and exit"),
        QStringLiteral(" SIGTERM, SIGINT, SIGHUP end the program as Exit does; SIGUSR1 prints the status panel"),
    };
}

THeadlessChoice ChooseHeadless(bool requested, const QString& display, const QString& waylandDisplay,
                               const QString& platform) {
    if (requested || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {true, false};
    // Platforms such as linuxfb or vnc need no display; only the desktop ones do.
    const bool needsDisplay = platform.isEmpty() || platform.startsWith(QLatin1String("xcb")) ||
                              platform.startsWith(QLatin1String("wayland"));
    if (needsDisplay && display.isEmpty() && waylandDisplay.isEmpty())
        return {true, true};
    return {};
}
