/*
 * Collects log lines and status notes in memory for a test to inspect, receiving them from
 * construction, which installs the object as the main log target, until destruction.
 */
#pragma once

#include <QStringList>

#include "uGenericLogger.h"

// Stands in for the main window's log: records every message and status note while registered.
class RecordingLog : public TLogTarget {
public:
    explicit RecordingLog(bool extended = false) : Extended(extended) { SetMainLogTarget(this); }
    // Clears the target instead of restoring an earlier one, so the lifetimes of two such objects
    // must not overlap.
    ~RecordingLog() override { SetMainLogTarget(nullptr); }
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;

    void Log(const QString& s) override { Lines << s; }
    bool ExtendedLogging() const override { return Extended; }
    void StatusNote(const QString& s) override { Notes << s; }

    QStringList Matching(const QString& prefix) const {
        QStringList found;
        for (const QString& line : Lines)
            if (line.startsWith(prefix))
                found << line;
        return found;
    }

    bool Extended;
    QStringList Lines;
    QStringList Notes;
};
