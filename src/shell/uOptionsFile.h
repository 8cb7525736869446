#pragma once

#include <QString>
#include <QStringList>

// The words of one line of an options file, split as the command line's arguments are given: at blanks,
// with '…' taken literally and "…" with \" and \\ inside. error is set (and words empty) for a quote left open.
struct TOptionsLine {
    QStringList words;
    QString error;
};
TOptionsLine SplitOptionsLine(const QString& line);

// Every option of an options file, in order, as arguments; or the first fault, as "FILE:LINE: what".
struct TOptionsFile {
    QStringList arguments;
    QString error;
};
// text is the file's contents; path only names it in an error.
TOptionsFile ParseOptionsFile(const QString& path, const QString& text);
TOptionsFile ReadOptionsFile(const QString& path);
