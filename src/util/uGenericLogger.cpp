/*
 * Forwards log text to a process-wide function or target object and drops it when none is set. The
 * target is borrowed, so its owner must unregister it with nullptr before destroying it.
 */
#include "uGenericLogger.h"

namespace {
TLogProc LogSink;
TLogTarget* MainTarget = nullptr;
} // namespace

void SetLogSink(TLogProc sink) { LogSink = std::move(sink); }

void LogToSink(const QString& s) {
    if (LogSink)
        LogSink(s);
}

void SetMainLogTarget(TLogTarget* target) { MainTarget = target; }

void MainLog(const QString& s) {
    if (MainTarget)
        MainTarget->Log(s);
}

bool ExtendedLogging() { return MainTarget && MainTarget->ExtendedLogging(); }

void XLog(const QString& s) {
    if (ExtendedLogging())
        MainLog(s);
}

void StatusNote(const QString& s) {
    if (MainTarget)
        MainTarget->StatusNote(s);
}
