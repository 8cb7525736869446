#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include "HourFinish.h"
#include "THookRunner.h"
#include "THourLedger.h"

// A completed hour on its way to its record: the file work first, then the record line.
struct THourJob {
    QString id;
    THourStats stats;
    bool partial = false;
    TDateTime until = 0; // GPS time the hour closed at: its end, or the exit
    bool gzip = false;
    bool handedOut = false; // the file work has started at least once
    qint64 gzBefore = -1;   // size of NAME.cap.gz at the first hand-out
    bool filesDone = false; // only the record is still to be written
    TFinishResult result;   // when filesDone
    TDateTime retryAt = 0;  // GPS time; not tried again before
    QJsonObject content;    // the record's, taken when the hour completed

    QJsonObject ToJson() const;
    static THourJob FromJson(const QJsonObject& json);
};

// What must survive a restart, kept per site beside its record file: hours still open (so an hour resumed
// after a restart is recorded whole), hours on their way to a record, and hook runs still to be done.
struct TArchiveState {
    QList<THourStats> open;
    QList<THourJob> jobs;
    QList<THookJob> hooks;
    QJsonObject station; // the last the site's stream said of itself

    bool IsEmpty() const { return open.isEmpty() && jobs.isEmpty() && hooks.isEmpty() && station.isEmpty(); }
    QByteArray ToBytes() const;
    // False with the reason when the bytes are not a state.
    static bool FromBytes(const QByteArray& bytes, TArchiveState& state, QString& error);
};
