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

class TVantrelApplication : public QApplication {
    Q_OBJECT
public:
    TVantrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
