#pragma once

#include <QApplication>
#include <exception>
#include <functional>

// Shows an error that no handler caught and lets the program run on: a message box on a desktop,
// stderr and the log where there is no display.
void ReportTopLevelError(const std::exception& e);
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
