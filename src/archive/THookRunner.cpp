/*
 * Keeps a queue of hook jobs and runs each as a shell command in its own process group. Pump picks
 * the due jobs and Start launches them; Finished then removes the job or sets its next due time,
 * reports, and pumps again. A job stays in FJobs while it runs, and FRunning ties its process to
 * it by id, so a job dropped during its run simply has its result ignored. Waiting retries have no
 * timer here: they start when someone calls Pump. Queue changes are reported through Changed so
 * that the owner can save them.
 */
#include "THookRunner.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "GpsHour.h"
#include "uChildProcess.h"
#include "uErrors.h"
#include "uGenericLogger.h"

namespace {
// Time between the polite SIGTERM and the SIGKILL for a run past its limit.
constexpr int GraceMs = 5000;
constexpr qsizetype OutputKept = 8192;
constexpr int LineKept = 300;
constexpr int MaxBackoffMinutes = 30;
} // namespace

QString THookJob::Title() const {
    return file.isEmpty() ? QStringLiteral("hour ") + hour + QStringLiteral(" (no file)") : QFileInfo(file).fileName();
}

// stateFile is not written, so whoever loads the job must set it again. The byte count goes
// through a double, which is exact up to 2^53.
QJsonObject THookJob::ToJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("site"), site},
                       {QStringLiteral("hour"), hour},
                       {QStringLiteral("bytes"), static_cast<double>(bytes)},
                       {QStringLiteral("sha256"), sha256},
                       {QStringLiteral("partial"), partial},
                       {QStringLiteral("failures"), failures},
                       {QStringLiteral("due"), due},
                       {QStringLiteral("failingSince"), failingSince}};
}

// Missing keys become empty, zero or false, so a job without "due" may start at the next Pump.
THookJob THookJob::FromJson(const QJsonObject& json) {
    THookJob job;
    job.id = json.value(QStringLiteral("id")).toString();
    job.folder = json.value(QStringLiteral("folder")).toString();
    job.file = json.value(QStringLiteral("file")).toString();
    job.site = json.value(QStringLiteral("site")).toString();
    job.hour = json.value(QStringLiteral("hour")).toString();
    job.bytes = static_cast<qint64>(json.value(QStringLiteral("bytes")).toDouble());
    job.sha256 = json.value(QStringLiteral("sha256")).toString();
    job.partial = json.value(QStringLiteral("partial")).toBool();
    job.failures = json.value(QStringLiteral("failures")).toInt();
    job.due = json.value(QStringLiteral("due")).toDouble();
    job.failingSince = json.value(QStringLiteral("failingSince")).toDouble();
    return job;
}

THookRunner::THookRunner(std::function<TDateTime()> utcNow, QObject* parent)
    : QObject(parent), FUtcNow(std::move(utcNow)) {}

THookRunner::~THookRunner() {
    Shutdown();
}

// Doubles with each failure: 1, 2, 3, 4 and 5 failures give 1, 2, 4, 8 and 16 minutes, and the
// sixth would give 32 but is capped at 30. Above 6 the shift is skipped, as a large count would
// overflow it.
int THookRunner::BackoffMinutes(int failures) {
    if (failures <= 1)
        return 1;
    return failures > 6 ? MaxBackoffMinutes : std::min(MaxBackoffMinutes, 1 << (failures - 1));
}

// Only queues the job; it starts at a later Pump. Ids are not checked for duplicates here, so the
// caller must keep them unique.
void THookRunner::Add(const THookJob& job) {
    FJobs << job;
    Notify();
}

// Matches on state file, site and hour, and spares a job with the same id as `newer`. Given a job
// with an empty id, it clears the hour of jobs that have one. A dropped job that is running is not
// stopped; Finished finds no job for it and does nothing more.
void THookRunner::Supersede(const THookJob& newer) {
    QStringList lines;
    FJobs.removeIf([&](const THookJob& j) {
        if (j.id == newer.id || j.stateFile != newer.stateFile || j.site != newer.site || j.hour != newer.hour)
            return false;
        lines << QStringLiteral("Hook for ") + j.Title() +
                     (j.partial ? QStringLiteral(" of the partial record of ") : QStringLiteral(" of the record of ")) +
                     j.hour + QStringLiteral(" dropped: a later record of the hour supersedes it");
        return true;
    });
    if (lines.isEmpty())
        return;
    // Logged after the removal is complete, so an error from the log cannot leave the queue half
    // filtered or keep Notify from being called.
    TDeferredError deferred;
    for (const QString& line : lines)
        deferred.Run([&] { MainLog(line); });
    deferred.Run([&] { Notify(); });
    deferred.Rethrow();
}

void THookRunner::DropAll(const QString& reason) {
    // The queue is emptied before anything is logged or notified, so callbacks already see it
    // empty.
    const QList<THookJob> dropped = std::exchange(FJobs, {});
    TDeferredError deferred;
    for (const THookJob& job : dropped)
        deferred.Run(
            [&] { MainLog(QStringLiteral("?Hook for ") + job.Title() + QStringLiteral(" dropped: ") + reason); });
    deferred.Run([&] { Notify(); });
    deferred.Rethrow();
}

// The pointer goes into FJobs and is good only until the list changes.
THookJob* THookRunner::Find(const QString& id) {
    for (THookJob& job : FJobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

void THookRunner::Notify() {
    if (Changed)
        Changed();
}

bool THookRunner::IsRunning(const QString& id) const {
    return std::any_of(FRunning.cbegin(), FRunning.cend(), [&](const TRun& run) { return run.id == id; });
}

void THookRunner::Pump() {
    // A start that fails at once calls Finished, which pumps again; the flag turns that nested
    // call away while the loop below is still running.
    if (FShuttingDown || FPumping)
        return;
    if (FCommand.trimmed().isEmpty()) {
        if (!FJobs.isEmpty())
            DropAll(QStringLiteral("no command is set"));
        return;
    }
    FPumping = true;
    const TDateTime now = FUtcNow();
    // Ids are collected instead of pointers, because starting one job can change FJobs. The stable
    // sort keeps queue order among jobs due at the same time.
    QStringList due;
    QList<THookJob> byDue = FJobs;
    std::stable_sort(byDue.begin(), byDue.end(), [](const THookJob& a, const THookJob& b) { return a.due < b.due; });
    for (const THookJob& job : byDue)
        if (job.due <= now && !IsRunning(job.id))
            due << job.id;
    for (const QString& id : due) {
        if (FRunning.size() >= MaxRunning)
            break;
        // A start that fails at once has already rescheduled its job.
        THookJob* job = Find(id);
        // Checked again for each id, since an earlier start in this loop may have removed or
        // rescheduled the job.
        if (job && job->due <= now && !IsRunning(id))
            Start(*job);
    }
    FPumping = false;
}

// `job` must not be used after process->start(): a start that fails at once can reach Finished,
// which may remove it from FJobs.
void THookRunner::Start(THookJob& job) {
    auto* process = new QProcess(this);
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({QStringLiteral("-c"), FCommand});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program's own settings (a caster's password, say) stay with it.
    for (const QString& name : env.keys())
        if (name.startsWith(QStringLiteral("VANTREL_")))
            env.remove(name);
    // Set after the removal above, as these names share the prefix and would be stripped too.
    env.insert(QStringLiteral("VANTREL_FILE"), job.file);
    env.insert(QStringLiteral("VANTREL_SITE"), job.site);
    env.insert(QStringLiteral("VANTREL_HOUR"), job.hour);
    env.insert(QStringLiteral("VANTREL_BYTES"), QString::number(job.bytes));
    env.insert(QStringLiteral("VANTREL_SHA256"), job.sha256);
    env.insert(QStringLiteral("VANTREL_PARTIAL"), job.partial ? QStringLiteral("true") : QStringLiteral("false"));
    process->setProcessEnvironment(env);
    // A folder that no longer exists would make the start fail; without one the command runs in
    // this program's current folder.
    if (!job.folder.isEmpty() && QFileInfo(job.folder).isDir())
        process->setWorkingDirectory(job.folder);
    // Standard error arrives with standard output, so one channel is enough to read.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A command that reads its input gets end of file at once instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so a time-out ends whatever the command started too.
    process->setChildProcessModifier([] { ::setsid(); });

    TRun run;
    run.id = job.id;
    run.process = process;
    // Both timers are children of the process object and go away with it.
    run.limit = new QTimer(process);
    run.limit->setSingleShot(true);
    run.limit->setInterval(FTimeoutMs);
    run.grace = new QTimer(process);
    run.grace->setSingleShot(true);
    run.grace->setInterval(GraceMs);
    // Entered before the start, because a failure at once looks the run up here.
    FRunning.insert(process, run);

    connect(run.limit, &QTimer::timeout, this, [this, process] {
        auto it = FRunning.find(process);
        if (it == FRunning.end())
            return;
        // Set before the signal, so the run counts as failed even if the command catches SIGTERM
        // and exits with 0.
        it->timedOut = true;
        SignalProcessGroup(it->group, SIGTERM);
        it->grace->start();
    });
    connect(run.grace, &QTimer::timeout, this, [this, process] {
        auto it = FRunning.find(process);
        if (it != FRunning.end())
            SignalProcessGroup(it->group, SIGKILL);
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        auto it = FRunning.find(process);
        if (it == FRunning.end())
            return;
        // Read as it comes, but only the tail is kept: 8000 bytes held and 1000 new ones leave the
        // last 8192.
        it->output += process->readAllStandardOutput();
        if (it->output.size() > OutputKept)
            it->output = it->output.right(OutputKept);
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        Finished(process, exitCode, status == QProcess::CrashExit, QString());
    });
    // A command that never started emits no finished signal, so this is its only way to Finished.
    // Crashes come through finished and are not handled twice.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Finished(process, -1, false, process->errorString());
    });

    XLog(QStringLiteral("Hook started for ") + job.Title());
    process->start();
    // Looked up again, because a failed start may already have removed the run. The shell called
    // setsid, so its process id is also the id of its group.
    auto it = FRunning.find(process);
    if (it != FRunning.end()) {
        it->group = process->processId();
        it->limit->start();
    }
}



// Ends a run exactly once: the first call takes the entry out of FRunning, and a later one finds
// nothing and returns.
void THookRunner::Finished(QProcess* process, int exitCode, bool crashed, const QString& startError) {
    auto it = FRunning.find(process);
    if (it == FRunning.end())
        return;
    TRun run = *it;
    FRunning.erase(it);
    run.limit->stop();
    run.grace->stop();
    // Called from one of the process's own signals, so the object is cut off now and deleted
    // later, not here.
    process->disconnect(this);
    process->deleteLater();
    if (FShuttingDown)
        return;
    // Takes the last output that readyRead has not delivered.
    run.output += process->readAllStandardOutput();
    THookJob* job = Find(run.id);
    if (!job)
        return;

    QString outcome;
    // The time-out comes first, since a run ended for it may also look crashed or report an exit
    // code.
    if (run.timedOut)
        outcome = QStringLiteral("ran longer than %1 seconds and was ended").arg(FTimeoutMs / 1000.0);
    else if (!startError.isEmpty())
        outcome = QStringLiteral("could not start: ") + startError;
    else if (crashed)
        outcome = QStringLiteral("was ended by a signal");
    else
        outcome = QStringLiteral("exited with code %1").arg(exitCode);
    const bool ok = !run.timedOut && startError.isEmpty() && !crashed && exitCode == 0;

    QString message = (ok ? QString() : QStringLiteral("?")) + QStringLiteral("Hook for ") + job->Title() +
                      QLatin1Char(' ') + outcome;
    const TDateTime now = FUtcNow();
    std::optional<THookJob> givenUp;
    if (ok) {
        FJobs.removeIf([&](const THookJob& j) { return j.id == run.id; });
    } else {
        ++job->failures;
        // Set at the first failure and kept over later ones, so giving up depends on elapsed time
        // and not on the number of attempts.
        if (job->failingSince <= 0)
            job->failingSince = now;
        // Times are in days: a hook failing since noon is given up at its first failure from noon
        // the next day on. The first failure gives a difference of 0 and is retried.
        if (now - job->failingSince >= GiveUpDays) {
            message += QStringLiteral("; given up after %1 failed attempts, failing since ").arg(job->failures) +
                       UtcIso(job->failingSince) + QStringLiteral(": its file is no longer kept for it");
            // Copied out first, since the removal makes `job` invalid.
            givenUp = *job;
            FJobs.removeIf([&](const THookJob& j) { return j.id == run.id; });
        } else {
            const int minutes = BackoffMinutes(job->failures);
            // Counted from the end of the failed run, in days: 4 minutes are 240 seconds divided
            // by SecondsPerDay.
            job->due = now + minutes * 60.0 / SecondsPerDay;
            message += QStringLiteral("; attempt %1 failed, next try in %2 minute%3")
                           .arg(job->failures)
                           .arg(minutes)
                           .arg(minutes == 1 ? QString() : QStringLiteral("s"));
        }
    }
    for (const QString& line : LastOutputLines(run.output, OutputLines, LineKept))
        message += QStringLiteral("\r\n  | ") + line;

    // The queue is saved and the next job started even when the log line cannot be written.
    TDeferredError deferred;
    deferred.Run([&] {
        if (givenUp)
            GiveUp(*givenUp, message);
        else
            MainLog(message);
    });
    if (!ok && Failed)
        deferred.Run([&] { Failed(message, givenUp.has_value()); });
    // Notify comes before Pump, so the owner can save this result before another command starts.
    deferred.Run([&] { Notify(); });
    deferred.Run([&] { Pump(); });
    deferred.Rethrow();
}

// The one place a hook is given up; whatever else must learn of it (an event) is told from here too.
void THookRunner::GiveUp(const THookJob& job, const QString& message) {
    Q_UNUSED(job);
    MainLog(message);
}

// Final, as the flag is never cleared: Pump and Finished do nothing from here on. Jobs keep their
// due time and failure count, so an interrupted run is not counted as a failure. A second call
// finds no runs and changes nothing.
void THookRunner::Shutdown() {
    FShuttingDown = true;
    const QList<QProcess*> processes = FRunning.keys();
    for (QProcess* process : processes) {
        TRun& run = FRunning[process];
        run.limit->stop();
        run.grace->stop();
        // The whole group is killed here, because deleting the QProcess would end just the shell
        // and not what it started.
        SignalProcessGroup(run.group, SIGKILL);
        // Cut off before the deletion below, whose signals would otherwise reach this object.
        process->disconnect(this);
    }
    FRunning.clear();
    // The destructor reaps the killed shell at once.
    for (QProcess* process : processes)
        delete process;
}
