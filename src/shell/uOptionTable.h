#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class TfVantrel;

// Which list shows an option's help: the Help button's (and --help's), or --help's alone for the options of
// the program itself.
enum class THelpList { Window, Program };

// One pass over the command line, left to right.
struct TCommandLineRun {
    TfVantrel& window;
    bool autoStart = false;
    bool siteGiven = false;
    QStringList keysGiven{}; // site keys set so far, which a later "-s" does not read from the settings
    QString origin{};        // where the options now applied come from: "command line" or "file"
};

// One command-line option. An option with a settings key sets a setting of the site alone: the key is read
// from and written to the site's own section only, and the value is checked before it is taken, from the
// command line and from the file alike.
struct TOptionRow {
    QString name{};          // matched exactly, with case
    bool takesValue = false; // the next argument, whatever it looks like; empty text when none is left
    // Empty when the value is valid, else what a valid one looks like; none: taken as given.
    QString (*check)(const QString& value) = nullptr;
    QString key{};          // the site's own settings key; empty for the options that act on the window
    QString windowKey{};    // the specified key an option that acts on the window sets, for --print-settings
    QString fixedValue{};   // what an option without a value sets its key (or window key) to
    QString defaultValue{}; // the key's value for a site that has none stored
    QStringList help{};
    THelpList helpList = THelpList::Window;
    QString message{}; // logged once a key is set; "%1" stands for the value
    void (*apply)(TCommandLineRun& run, const QString& value) = nullptr; // options without a key
    QString (*get)(const TfVantrel& window) = nullptr;                   // the key's value as it is now
    void (*set)(TfVantrel& window, const QString& value) = nullptr;
};

// One option as the arguments give it: its row (null for an unknown one) and its value, the next argument where
// it takes one, whatever that looks like; empty text when none is left.
struct TGivenOption {
    QString option;
    const TOptionRow* row = nullptr;
    QString value;
};
// The arguments as options, left to right.
QList<TGivenOption> GivenOptions(const QStringList& arguments);

// Every option, in the order of the help.
const std::vector<TOptionRow>& OptionTable();
// The row of an option, or null when the argument is no option.
const TOptionRow* FindOption(const QString& argument);
// One row for each site key, in table order.
std::vector<const TOptionRow*> SiteKeyRows();
