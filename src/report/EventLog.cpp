#include "EventLog.h"

#include <QFile>

#include "CaptureClock.h"
#include "uErrors.h"
#include "uFileSizeEx.h"

bool LogFileAllowed = false;

QString LogLine(TDateTime gps, const QString& s) {
    return DateTimeText(gps) + QStringLiteral(" GPS  ") + s;
}

void AppendToLogView(TLogView& view, const QString& line) {
    const int lines = view.LineCount();
    if (lines > LogViewTrimAbove) {
        view.SetUpdatesSuspended(true);
        try {
            view.DeleteFirstLines(lines - LogViewTrimTo);
        } catch (...) {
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

void Log2File(const QString& line, bool logFileChecked, const QString& outPath, const QString& site) {
    if (!LogFileAllowed || !logFileChecked || outPath.isEmpty() || site.isEmpty())
        return;
    const QString path = LogFileName(outPath, site);
    EnsureFolderFor(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EInOutError(QStringLiteral("Cannot open log file ") + path + QStringLiteral(": ") + file.errorString());
    const QByteArray bytes = line.toUtf8() + QByteArrayLiteral("\r\n");
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString error = file.errorString();
    file.close();
    if (!written)
        throw EInOutError(QStringLiteral("Cannot write log file ") + path + QStringLiteral(": ") + error);
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Cannot close log file ") + path + QStringLiteral(": ") + file.errorString());
}
