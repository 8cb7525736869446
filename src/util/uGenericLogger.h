#pragma once

#include <QString>
#include <functional>

// The log receiver: code without a reference to the main window logs through it.
using TLogProc = std::function<void(const QString&)>;
void SetLogSink(TLogProc sink);
void LogToSink(const QString& s);

// The main window's log entry points, reachable from any layer. Each does nothing while no main
// window is registered (before it is created and after it is destroyed).
class TLogTarget {
public:
    virtual ~TLogTarget() = default;
    virtual void Log(const QString& s) = 0;
    virtual bool ExtendedLogging() const = 0;
    virtual void StatusNote(const QString& s) = 0;
};
void SetMainLogTarget(TLogTarget* target);
void MainLog(const QString& s);
void XLog(const QString& s);
bool ExtendedLogging();
void StatusNote(const QString& s);
