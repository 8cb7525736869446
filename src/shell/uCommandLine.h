#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of the program itself, before any window exists.
struct TProgramOptions {
    bool help = false;          // --help
    bool version = false;       // --version
    bool headless = false;      // --headless
    bool sourcetable = false;   // --sourcetable
    bool host = false;          // --host ADDRESS:PORT
    bool inspect = false;       // --inspect FILE...
    bool framesOnly = false;    // --frames-only FILE
    bool printSettings = false; // --print-settings
    bool exactSite = false;     // --exact-site
    bool makeOutputFolder = false; // --make-output-folder USER
    QString folderOwner{};
    QStringList sites{};        // each -s value, in order
    QStringList optionsFiles{}; // each --options-file FILE, in order
    qsizetype filesAt = 0;      // the index of the first file name of those two
};

// Options that take the next argument as their value, so a value such as "-s --help" is not read as an option.
bool IsValueOption(const QString& option);
// True for every option the program knows, value options and program-level ones included.
bool IsKnownOption(const QString& option);
TProgramOptions ScanProgramOptions(const QStringList& arguments);
// With --exact-site, why the command line's sites do not stand as given, as one line for standard error; else empty.
QString ExactSiteFault(const TProgramOptions& options);

// The option list the Help button logs.
QStringList HelpLines();
// Options for running unattended; --help prints them after the help lines.
QStringList UnattendedHelpLines();

// Whether to run without a window: asked for, or nowhere to show one. automatic is set when the program
// chose it because neither display is set.
struct THeadlessChoice {
    bool headless = false;
    bool automatic = false;
};
THeadlessChoice ChooseHeadless(bool requested, const QString& display, const QString& waylandDisplay,
                               const QString& platform);
