/*
 * Carries log lines to the site's log file, the on-screen view and the standard streams. Until
 * OpenLogFile allows the file, AppendToSiteLog collects lines in Pending; the next successful
 * write puts them out ahead of its own line. If the file fails, the waiting lines go to standard
 * error and the exception passes to the caller. The state is shared and has no locking, so calls
 * must not overlap between threads.
 */
#include "EventLog.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

#include "CaptureClock.h"
#include "OutputFolder.h"
#include "uErrors.h"
#include "uFileSizeEx.h"

bool LogFileAllowed = false;
bool LogEchoToStdout = false;

namespace {
// Start-up lines are few; the bound only guards against a log file that stays off for ever.
constexpr qsizetype PendingLimit = 2000;
// Oldest first. PendingReported counts from the front of this list, so the two must be changed
// together.
QStringList Pending;
// Pending lines already shown on stderr after a failed write, so a retry does not repeat them there.
qsizetype PendingReported = 0;

// A standard stream that failed once (its reader left) is written no more; the other one says so, once.
bool StdoutGivenUp = false;
bool StderrGivenUp = false;

bool WriteFlushed(FILE* stream, const QByteArray& bytes) {
    const size_t size = static_cast<size_t>(bytes.size());
    return std::fwrite(bytes.constData(), 1, size, stream) == size && std::fflush(stream) == 0;
}

// Declared ahead because the two writers call each other when one of them fails.
void WriteStderr(const QByteArray& bytes);

void WriteStdout(const QByteArray& bytes) {
    if (StdoutGivenUp)
        return;
    if (WriteFlushed(stdout, bytes))
        return;
    // errno is read before any other call can overwrite it.
    const QString why = qt_error_string(errno);
    StdoutGivenUp = true;
    WriteStderr(QByteArrayLiteral("vantrel: standard output failed (") + why.toUtf8() +
                QByteArrayLiteral("); log lines are no longer echoed there\n"));
}

void WriteStderr(const QByteArray& bytes) {
    if (StderrGivenUp)
        return;
    if (WriteFlushed(stderr, bytes))
        return;
    const QString why = qt_error_string(errno);
    // Set before the other stream is tried: should that fail too, its call back into WriteStderr
    // returns at once and the recursion ends.
    StderrGivenUp = true;
    // Without echo, standard output is not in use for log lines, so the failure is not announced
    // there.
    if (!LogEchoToStdout)
        return;
    const QByteArray text = QByteArrayLiteral("vantrel: standard error failed (") + why.toUtf8() +
                            QByteArrayLiteral("); errors go to the log alone\n");
    WriteStdout(StdoutIsJournal() ? WithPriority(text, TLogPriority::Error) : text);
}

QByteArray ViewText(const QString& line) {
    QString text = line;
    // Pairs go first, or each CR LF would turn into two line breaks: "a\r\nb" becomes "a\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.toUtf8() + '\n';
}

void AppendLines(const QString& path, const QStringList& lines) {
    // Opened for each write, so a file that logrotate moved away is followed by a new one at the next line.
    QString reason;
    if (!MakeFolderFor(path, reason))
        throw EInOutError(QStringLiteral("Cannot write log file ") + path + QStringLiteral(": ") +
                          FolderFailure(QFileInfo(path).path(), reason));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EInOutError(QStringLiteral("Cannot open log file ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + QByteArrayLiteral("\r\n");
    // QFile buffers, so a full disk may show only at the flush; without it the write could seem to
    // have worked.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    // Taken before close, which can replace the error.
    const QString error = file.errorString();
    file.close();
    if (!written)
        throw EInOutError(QStringLiteral("Cannot write log file ") + path + QStringLiteral(": ") + error);
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Cannot close log file ") + path + QStringLiteral(": ") + file.errorString());
}

bool FileOn(bool logFileChecked, const QString& outPath, const QString& site) {
    return logFileChecked && !outPath.isEmpty() && !site.isEmpty();
}

// Writes head (if any) and the pending lines, then line (if any), in one append.
void WriteWithPending(const QString& path, const QStringList& head, const QStringList& tail) {
    const QStringList lines = head + Pending + tail;
    try {
        AppendLines(path, lines);
    } catch (const std::exception&) {
        // Shows only lines not shown before: with 5 pending and 3 reported, the last two go out.
        // The tail is not among them, so the caller has to deal with its own line when the
        // exception arrives.
        for (qsizetype i = PendingReported; i < Pending.size(); ++i)
            ReportUnfiledLogLine(Pending[i]);
        PendingReported = Pending.size();
        throw;
    }
    // Reached only after a successful write; after a failure the lines stay for the next attempt.
    Pending.clear();
    PendingReported = 0;
}
} // namespace

QString LogLine(TDateTime gps, const QString& s) {
    return DateTimeText(gps) + QStringLiteral(" GPS  ") + s;
}

void AppendToLogView(TLogView& view, const QString& line) {
    const int lines = view.LineCount();
    // At 5,021 lines the oldest 21 go and the new line makes 5,001, so the next twenty or so
    // appends need no trimming.
    if (lines > LogViewTrimAbove) {
        view.SetUpdatesSuspended(true);
        try {
            view.DeleteFirstLines(lines - LogViewTrimTo);
        } catch (...) {
            // The view must not stay frozen when the deletion throws.
            view.SetUpdatesSuspended(false);
            throw;
        }
        view.SetUpdatesSuspended(false);
    }
    view.AppendLine(line);
}

QString LogFileName(const QString& outPath, const QString& site) {
    return IncludeTrailingBackslash(outPath) + NormalizeSite(site) + QStringLiteral(".log");
}

void AppendToSiteLog(const QString& line, bool logFileChecked, const QString& outPath, const QString& site) {
    if (!LogFileAllowed) {
        // Once the list is full, further lines are not kept, so the earliest ones survive.
        if (Pending.size() < PendingLimit)
            Pending << line;
        return;
    }
    // With the file switched off the line is not queued, while start-up lines still pending stay
    // for a later write.
    if (!FileOn(logFileChecked, outPath, site))
        return;
    WriteWithPending(LogFileName(outPath, site), {}, {line});
}

void OpenLogFile(const QString& banner, bool logFileChecked, const QString& outPath, const QString& site) {
    // Set even when the file is off or the write below throws, so from here on lines are no longer
    // added to Pending.
    LogFileAllowed = true;
    if (!FileOn(logFileChecked, outPath, site))
        return;
    WriteWithPending(LogFileName(outPath, site), {banner}, {});
}

QStringList PendingLogLines() {
    return Pending;
}

void ClearPendingLogLines() {
    Pending.clear();
    PendingReported = 0;
}

void EchoLogLine(const QString& line, TLogPriority priority) {
    if (!LogEchoToStdout)
        return;
    // The priority goes on after the line breaks are settled, so every view line gets its own
    // prefix.
    WriteStdout(StdoutIsJournal() ? WithPriority(ViewText(line), priority) : ViewText(line));
}

void ReportUnfiledLogLine(const QString& line) {
    // The journal has it already, with its own priority, from standard output.
    if (LogEchoToStdout && StdoutIsJournal() && !StdoutGivenUp)
        return;
    // Ends up in WriteStderr, which does not throw for a failed write, so it can be used inside a
    // catch block.
    WriteStderr(QByteArrayLiteral("vantrel: not in the log file: ") + ViewText(line));
}

void ReportUnloggedError(const QString& what, const std::exception& e) {
    WriteStderr(QByteArrayLiteral("vantrel: ") + what.toUtf8() + QByteArrayLiteral(": ") +
                ViewText(QString::fromUtf8(e.what())));
}
