/*
 * Works out which settings the arguments would give now, and what a changed key entails.
 * ReloadOptions starts from the given values and lets Take overwrite them option by option, going
 * into an options file at the spot where it is named. The other functions work on a key alone or
 * with its type or values: ReloadChangeLine words the log entry, while RestartsLink and
 * KeptUntilRestart sort keys by their effect.
 */
#include "uOptionsReload.h"

#include "CaptureClock.h"
#include "uFileSizeEx.h"
#include "uOptionTable.h"
#include "uUtility.h"

namespace {
const QString NtripPasswordKey = QStringLiteral("NtripPassword");

// What an option that acts on the window sets its key to, as its row's apply sets the control.
QString WindowKeyValue(const TOptionRow& row, const QString& value) {
    if (!row.takesValue)
        return row.fixedValue;
    if (row.windowKey == QLatin1String("OutPath"))
        return IncludeTrailingBackslash(StripQuotes(value));
    if (row.windowKey == QLatin1String("Site"))
        return NormalizeSite(value);
    return value;
}

// False (and the error set) at the first fault.
bool Take(const QStringList& arguments, TReloadedOptions& out,
          const std::function<TOptionsFile(const QString& path)>& read) {
    for (const auto& [option, row, value] : GivenOptions(arguments)) {
        // Said at the start and skipped there; the file's own are refused by its reader.
        if (!row)
            continue;
        if (option == QLatin1String("--options-file")) {
            const TOptionsFile file = read(value);
            if (!file.error.isEmpty()) {
                out.error = file.error;
                return false;
            }
            out.files << value;
            // The file's options are applied before the next argument is looked at: a port given
            // after the file on the command line replaces the file's, and one given before it is
            // replaced.
            if (!Take(file.arguments, out, read))
                return false;
        } else if (!row->key.isEmpty()) {
            const QString given = row->takesValue ? value : row->fixedValue;
            if (row->check) {
                if (const QString expected = row->check(given); !expected.isEmpty()) {
                    out.error = row->name + QStringLiteral(" '") + given + QStringLiteral("' is refused (") + expected +
                                QLatin1Char(')');
                    return false;
                }
            }
            // A checked value loses its outer blanks, " 5 " becoming "5"; a key without a check
            // keeps the text exactly as given. The check itself sees the untrimmed text.
            out.values[row->key] = row->check ? given.trimmed() : given;
        } else if (!row->windowKey.isEmpty()) {
            out.values[row->windowKey] = WindowKeyValue(*row, value);
        }
    }
    return true;
}
} // namespace

TReloadedOptions ReloadOptions(const QStringList& arguments, QHash<QString, QString> values,
                               const std::function<TOptionsFile(const QString& path)>& read) {
    TReloadedOptions out;
    out.values = std::move(values);
    if (!Take(arguments, out, read)) {
        // Take writes as it goes, so at a fault the values may already hold the options before it;
        // only the error is handed back.
        out.values.clear();
        out.files.clear();
    }
    return out;
}

QString ReloadChangeLine(const QString& key, const QString& before, const QString& after) {
    if (key == NtripPasswordKey)
        return QStringLiteral(" Reload: ") + key + QStringLiteral(" changed");
    return QStringLiteral(" Reload: ") + key + QStringLiteral(" '") + before + QStringLiteral("' -> '") + after +
           QLatin1Char('\'');
}

bool RestartsLink(const QString& key, int type) {
    // Only what the link of the type in use reads: a server's senders are not dropped for a client's address.
    static const QStringList outward{QStringLiteral("IP"), QStringLiteral("Port"), QStringLiteral("MaxBackoff")};
    static const QStringList server{QStringLiteral("Port"), QStringLiteral("ListenAddress")};
    // Built from outward, which must therefore come first; a key added there counts for type 2 as
    // well.
    static const QStringList ntrip =
        outward +
        QStringList{QStringLiteral("NtripMountpoint"),   QStringLiteral("NtripUser"),    NtripPasswordKey,
                    QStringLiteral("NtripPasswordFile"), QStringLiteral("NtripVersion"), QStringLiteral("TlsCaFile")};
    static const QStringList serial{QStringLiteral("SerialDevice"),  QStringLiteral("SerialBaud"),
                                    QStringLiteral("SerialFraming"), QStringLiteral("SerialFlow"),
                                    QStringLiteral("SerialOnOpen"),  QStringLiteral("MaxBackoff")};
    // None of the lists names this key, so it is answered before them and restarts the link for
    // every type.
    if (key == QLatin1String("Server"))
        return true;
    // The same key can differ by type: a changed IP restarts the link for types 0 and 2, but not
    // for 3 or for one that falls to the default.
    switch (type) {
    case 0:
        return outward.contains(key);
    case 2:
        return ntrip.contains(key);
    case 3:
        return serial.contains(key);
    default: // a type that names none captures as a server does
        return server.contains(key);
    }
}

bool KeptUntilRestart(const QString& key) {
    return key == QLatin1String("Site") || key == QLatin1String("OutPath");
}
