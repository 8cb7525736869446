#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "TCommandRunner.h"
#include "TDateTime.h"

// One run of the hour-complete command still to be done.
struct THookJob {
    QString id;
    QString stateFile; // the state file that keeps it across restarts
    QString folder;    // working folder of the command
    QString file;      // VANTREL_FILE: the file as it stands after compression; empty for an hour without one
    QString site;
    QString hour; // GPS hour, ISO form
    qint64 bytes = 0;
    QString sha256;
    bool partial = false;
    QString epochs;       // VANTREL_EPOCHS and VANTREL_COMPLETENESS: the record's content, as JSON prints them;
    QString completeness; // empty without
    int failures = 0;
    TDateTime due = 0;          // UTC; not started before
    TDateTime failingSince = 0; // UTC of the first failed attempt; 0 while none failed

    QString Title() const; // the file's name, or the hour when it has none
    QJsonObject ToJson() const;
    static THookJob FromJson(const QJsonObject& json);
};

// Runs the hour-complete command through /bin/sh -c, never waiting for it: at most MaxRunning at once,
// a run past the time limit is ended with its whole process group and counts as failed, and a failed
// run is tried again after 1, 2, 4 ... up to 30 minutes, until it has failed for GiveUpDays.
class THookRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxRunning = 3;
    static constexpr int DefaultTimeoutSeconds = 600;
    static constexpr int OutputLines = 5;
    static constexpr double GiveUpDays = 1;

    explicit THookRunner(std::function<TDateTime()> utcNow, QObject* parent = nullptr);
    ~THookRunner() override;

    void SetCommand(const QString& command) { FCommand = command; }
    QString Command() const { return FCommand; }
    void SetTimeoutMs(int ms) { FTimeoutMs = ms; }
    void Add(const THookJob& job);
    // Drops the jobs of earlier records of the same hour kept in the same state file: the hour's latest record
    // holds, and an earlier one's bytes and checksum no longer describe the file.
    void Supersede(const THookJob& newer);
    // Starts the jobs that are due while fewer than MaxRunning run. Without a command nothing runs, and jobs
    // still waiting are dropped, as nothing would ever run them.
    void Pump();
    // Waiting and running jobs, for the state file.
    QList<THookJob> Jobs() const { return FJobs; }
    int RunningCount() const { return static_cast<int>(FRunning.size()); }
    // Ends every running command; their jobs stay queued as they were.
    void Shutdown();
    static int BackoffMinutes(int failures);

    // Called whenever the queue changed and should be saved.
    std::function<void()> Changed;
    // Each failed run, with its log line; `givenUp`: it was the last, the hour's hook will not run again.
    std::function<void(const QString& message, bool givenUp)> Failed;

private:
    void Start(THookJob& job);
    void Finished(const QString& id, const TCommandOutcome& outcome);
    void GiveUp(const THookJob& job, const QString& message);
    void DropAll(const QString& reason);
    THookJob* Find(const QString& id);
    bool IsRunning(const QString& id) const;
    void Notify();

    std::function<TDateTime()> FUtcNow;
    QString FCommand;
    int FTimeoutMs = DefaultTimeoutSeconds * 1000;
    QList<THookJob> FJobs;
    QStringList FRunning; // ids of the jobs whose command runs
    TCommandRunner FCommands;
    bool FShuttingDown = false;
    bool FPumping = false;
};
