#pragma once

#include <QString>
#include <QStringList>

#include <exception>

#include "JournalStream.h"
#include "TDateTime.h"

// The log view as Log needs it; the window adapts its text box to this.
class TLogView {
public:
    virtual ~TLogView() = default;
    virtual int LineCount() const = 0;
    virtual void DeleteFirstLines(int count) = 0;
    // A text with embedded line breaks becomes several lines.
    virtual void AppendLine(const QString& line) = 0;
    virtual void SetUpdatesSuspended(bool suspended) = 0;
};

constexpr int LogViewTrimAbove = 5020;
constexpr int LogViewTrimTo = 5000;

// Opened once at the end of start-up, never closed. Lines logged before are kept and written once the
// file is on (OpenLogFile), so an unattended station's log file holds why it is not capturing.
extern bool LogFileAllowed;
// Every log line also goes to standard output, one line per view line, flushed at once (for a journal).
extern bool LogEchoToStdout;

// "<GPS date-time> GPS  <message>"
QString LogLine(TDateTime gps, const QString& s);
// Trims the view in bulk past 5,020 lines down to 5,000, then appends the line.
void AppendToLogView(TLogView& view, const QString& line);
// IncludeTrailingBackslash(folder) + NormalizeSite(site) + ".log"
QString LogFileName(const QString& outPath, const QString& site);
// Appends the line and CR LF to the site log file when allowed, switched on and both boxes are
// non-empty, after any start-up lines still waiting. Opens, writes and closes per line; throws EInOutError
// on failure. Before the file is allowed the line is kept for it.
void AppendToSiteLog(const QString& line, bool logFileChecked, const QString& outPath, const QString& site);
// Allows the log file and writes the banner followed by the start-up lines kept so far (when the file is on).
void OpenLogFile(const QString& banner, bool logFileChecked, const QString& outPath, const QString& site);
// Start-up lines not yet in the log file.
QStringList PendingLogLines();
void ClearPendingLogLines();
// The line as the view shows it on standard output, when echoing is on; with its priority when that is the journal.
void EchoLogLine(const QString& line, TLogPriority priority = TLogPriority::Info);
// A line the log file could not take goes to standard error, so a loss is never without a trace; unless standard
// output, still working, carries every line to the journal already.
void ReportUnfiledLogLine(const QString& line);
// An error raised by a step that runs from the event loop with no handler above it to report to (the message of
// a lookup that ended, say): standard error, naming the step and then the error.
void ReportUnloggedError(const QString& what, const std::exception& e);
