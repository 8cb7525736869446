#include "VantrelApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "JournalStream.h"
#include "fVantrel.h"
#include "uErrors.h"
#include "uGenericLogger.h"

namespace {
std::function<void(const QString&)> Reporter;
bool Headless = false;
QPointer<QMessageBox> OpenBox;

void LogQuietly(const QString& text) {
    try {
        MainLog(QStringLiteral("?") + text);
    } catch (const std::exception&) {
        // The log file itself is what failed; stderr already has the text.
    }
}

void DefaultReport(const QString& text) {
    std::fprintf(stderr, "vantrel: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    // One box at a time and never a nested event loop: capture, timers and signals go on while it shows.
    if (Headless || OpenBox) {
        LogQuietly(text);
        return;
    }
    // Owned by the main window when there is one, so it neither outlives it nor keeps the program running.
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Vantrel"), text, QMessageBox::Ok, fVantrel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    OpenBox = box;
    box->show();
}

// Qt's own handler, less the noise, with the priority for the journal.
void WriteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsStartupNoise(message))
        return;
    QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    if (StderrIsJournal()) {
        const TLogPriority priority = type == QtDebugMsg     ? TLogPriority::Debug
                                      : type == QtInfoMsg    ? TLogPriority::Info
                                      : type == QtWarningMsg ? TLogPriority::Warning
                                                             : TLogPriority::Error;
        text = WithPriority(text, priority);
    }
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}
} // namespace

bool IsStartupNoise(const QString& message) {
    return message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
           message == QStringLiteral("This plugin does not support propagateSizeHints()");
}

void InstallQtMessageHandler() {
    qInstallMessageHandler(WriteQtMessage);
}

void SetRunningHeadless(bool headless) {
    Headless = headless;
}

bool RunningHeadless() {
    return Headless;
}

QMessageBox* OpenErrorBox() {
    return OpenBox;
}

void SetTopLevelErrorReporter(std::function<void(const QString&)> reporter) {
    Reporter = std::move(reporter);
}

void ReportTopLevelError(const std::exception& e) {
    const QString text = ErrorMessage(e);
    if (Reporter)
        Reporter(text);
    else
        DefaultReport(text);
}

TVantrelApplication::TVantrelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVantrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportTopLevelError(e);
    }
    return false;
}
