#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "TDateTime.h"

// What is known of one hour of one capture file. Times are GPS times, as the hours themselves are.
struct THourStats {
    QString file;            // the hour's capture-file name (.cap)
    qint64 hour = -1;        // GPS hour index
    TDateTime firstByte = 0; // 0 while nothing arrived
    TDateTime lastByte = 0;
    qint64 connections = 0;
    double closedGap = 0;         // longest silence that has ended, in seconds
    bool recordedPartial = false; // its hour was recorded as partial at an exit and may go on after a restart
    double covered = 0;           // seconds of the hour the program was capturing in, as of the last save or stop
    TDateTime coveredFrom = 0;    // the first instant of the hour it was capturing in; 0 while not known

    void NoteBytes(TDateTime gps);
    // The longest stretch without bytes from the hour's start, or from where the program began to see the hour,
    // up to `until` (kept within the hour).
    double LongestSilence(TDateTime until) const;
    bool CoveredFromStart() const;

    QJsonObject ToJson() const;
    static THourStats FromJson(const QJsonObject& json);
};

// The hours still open, by capture-file name. Looked up once per received chunk, so the last entry used is
// cached: a chunk of the same file as the one before costs one string comparison.
class THourLedger {
public:
    THourStats& Entry(const QString& file, qint64 hour);
    THourStats* Find(const QString& file);
    bool Contains(const QString& file) const { return FEntries.contains(file); }
    THourStats Take(const QString& file);
    QList<THourStats> Entries() const; // by hour, then name
    bool IsEmpty() const { return FEntries.isEmpty(); }

private:
    QHash<QString, THourStats> FEntries;
    QString FLastFile;
    THourStats* FLast = nullptr;
};
