#pragma once

#include <QApplication>
#include <exception>
#include <functional>

class QMessageBox;

// Shows an error that no handler caught and lets the program run on: stderr, and a message box that does
// not block on a desktop (one at a time; the rest and every error when headless go to the log).
void ReportTopLevelError(const std::exception& e);
void SetRunningHeadless(bool headless);
bool RunningHeadless();
// The error box on show, if any.
QMessageBox* OpenErrorBox();
// Tests replace the reporter so no modal box blocks them; an empty function restores the default.
void SetTopLevelErrorReporter(std::function<void(const QString&)> reporter);

// Runs fn, handing any error it raises to the top-level reporter. Event handlers are bound through
// this so an error never unwinds through the toolkit's own frames.
template <typename F> void Guarded(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ReportTopLevelError(e);
    }
}

// The two warnings Qt gives at every start without a display, which say nothing about the program: the runtime
// folder it does not use, and the window size hints the offscreen platform has no use for.
bool IsStartupNoise(const QString& message);
// Qt's messages go to standard error as before, less the start-up noise, and with their priority when that is the
// journal. Installed before the application object, which gives the first of them.
void InstallQtMessageHandler();

class TVantrelApplication : public QApplication {
    Q_OBJECT
public:
    TVantrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
