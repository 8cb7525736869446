#pragma once

#include <QString>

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

// Opened once at the end of start-up, never closed: nothing logged before reaches the file.
extern bool LogFileAllowed;

// "<GPS date-time> GPS  <message>"
QString LogLine(TDateTime gps, const QString& s);
// Trims the view in bulk past 5,020 lines down to 5,000, then appends the line.
void AppendToLogView(TLogView& view, const QString& line);
// IncludeTrailingBackslash(folder) + NormalizeSite(site) + ".log"
QString LogFileName(const QString& outPath, const QString& site);
// Appends the line and CR LF to the site log file when allowed, switched on and both boxes are
// non-empty. Opens, writes and closes per line; throws EInOutError on failure.
void Log2File(const QString& line, bool logFileChecked, const QString& outPath, const QString& site);
