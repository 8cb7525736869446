/*
 * Turns an options file into the argument list a command line would give, or into one error and no
 * arguments. ReadOptionsFile loads the bytes and hands the text to ParseOptionsFile, which goes
 * line by line: SplitOptionsLine cuts the words, CheckOptionWords holds them against the option
 * table, and words that pass are appended in file order. Errors travel as text, empty meaning
 * success, and the first one ends the run.
 */
#include "uOptionsFile.h"

#include <QFile>

#include "uOptionTable.h"

namespace {
bool IsBlank(QChar c) {
    // A line end of a file written on Windows counts as a trailing blank.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// Why the words of one line are no option the file may give, or empty.
QString CheckOptionWords(const QStringList& words) {
    // words must not be empty; ParseOptionsFile sees to that by skipping blank lines, as any other
    // line splits into at least one word or an error.
    const QString& option = words.constFirst();
    const TOptionRow* row = FindOption(option);
    if (!row)
        return QStringLiteral("unknown option '%1'").arg(option);
    // The program's own options act before any file is read; nesting files would hide where a value came from.
    if (row->helpList == THelpList::Program)
        return QStringLiteral("%1 is taken from the command line only").arg(option);
    if (row->takesValue && words.size() < 2)
        return QStringLiteral("%1 needs a value").arg(option);
    if (words.size() > (row->takesValue ? 2 : 1))
        return QStringLiteral("one option per line: '%1' is more than %2 (a value with blanks goes in quotes)")
            .arg(words.join(QLatin1Char(' ')), option);
    if (row->check) {
        const QString value = row->takesValue ? words[1] : row->fixedValue;
        if (const QString expected = row->check(value); !expected.isEmpty())
            return QStringLiteral("%1 '%2' is not valid (%3)").arg(option, value, expected);
    }
    return {};
}
} // namespace

TOptionsLine SplitOptionsLine(const QString& line) {
    TOptionsLine result;
    QString word;
    bool inWord = false;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (IsBlank(c)) {
            if (inWord)
                result.words << word;
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        // Set at an opening quote too, so that "" counts as a word and can give an option an empty
        // value.
        inWord = true;
        if (c != QLatin1Char('"') && c != QLatin1Char('\'')) {
            word += c;
            ++i;
            continue;
        }
        const qsizetype opened = i++;
        while (i < line.size() && line[i] != c) {
            if (c == QLatin1Char('"') && line[i] == QLatin1Char('\\') && i + 1 < line.size() &&
                (line[i + 1] == QLatin1Char('"') || line[i + 1] == QLatin1Char('\\')))
                ++i;
            word += line[i++];
        }
        if (i == line.size())
            return {{},
                    QStringLiteral("the quote (%1) at column %2 is not closed")
                        .arg(QString(c), QString::number(opened + 1))};
        // The closing quote does not end the word: a"b c"d is the single word ab cd.
        ++i;
    }
    if (inWord)
        result.words << word;
    return result;
}

TOptionsFile ParseOptionsFile(const QString& path, const QString& text) {
    TOptionsFile file;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines[n];
        qsizetype first = 0;
        while (first < line.size() && IsBlank(line[first]))
            ++first;
        if (first == line.size() || line[first] == QLatin1Char('#'))
            continue;
        const TOptionsLine split = SplitOptionsLine(line);
        const QString error = split.error.isEmpty() ? CheckOptionWords(split.words) : split.error;
        // The arguments of the lines before are dropped too, so a caller never gets half a file.
        if (!error.isEmpty())
            return {{}, QStringLiteral("%1:%2: %3").arg(path, QString::number(n + 1), error)};
        file.arguments << split.words;
    }
    return file;
}

TOptionsFile ReadOptionsFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("%1: the options file cannot be read: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so without this test a file cut short would
    // pass as whole.
    if (file.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("%1: the options file cannot be read: %2").arg(path, file.errorString())};
    return ParseOptionsFile(path, QString::fromUtf8(bytes));
}
