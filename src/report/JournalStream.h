#pragma once

#include <QByteArray>
#include <QString>

// The syslog priorities of the journal's stream protocol ("<3>" at the start of a line).
enum class TLogPriority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// A log message by its own marks: "??" an error, "?" a warning, anything else information.
TLogPriority LogPriority(const QString& message);
// True when the descriptor is the stream that JOURNAL_STREAM ("device:inode") names.
bool IsJournalStream(int fd, const QByteArray& journalStream);
// Every line of the text, prefixed with the priority.
QByteArray WithPriority(const QByteArray& text, TLogPriority priority);

// Looks once, at start, whether standard output and error are the journal. When standard error is, it is replaced by
// a stream that starts every line with "<3>" (unless the line names its own priority), so whatever the program
// writes there counts as an error, wherever in the program it is written.
void SetUpJournalStreams();
bool StdoutIsJournal();
bool StderrIsJournal();
