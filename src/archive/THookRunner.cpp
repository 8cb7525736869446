/*
 * Keeps a queue of command runs and works it off in the background, trying failed ones again after
 * growing delays. Add queues a job, Pump picks the due ones, and Start hands each command over
 * with Finished as its callback; Finished then removes or reschedules the job and pumps again. A
 * job stays in FJobs while its command runs and FRunning holds its id besides, so a saved queue
 * also covers interrupted runs. No timer is set here: a delayed retry starts at the first Pump
 * after its due time.
 */
#include "THookRunner.h"

#include <QFileInfo>
#include <QJsonValue>
#include <algorithm>
#include <optional>

#include "GpsHour.h"
#include "uErrors.h"
#include "uGenericLogger.h"

namespace {
constexpr qsizetype OutputKept = 8192;
constexpr int LineKept = 300;
constexpr int MaxBackoffMinutes = 30;
} // namespace

QString THookJob::Title() const {
    return file.isEmpty() ? QStringLiteral("hour ") + hour + QStringLiteral(" (no file)") : QFileInfo(file).fileName();
}

// The state file's path is not among the values, so whoever reads a job back must set stateFile
// again. The byte count goes through a double, which is exact up to 2^53.
QJsonObject THookJob::ToJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("site"), site},
                       {QStringLiteral("hour"), hour},
                       {QStringLiteral("bytes"), static_cast<double>(bytes)},
                       {QStringLiteral("sha256"), sha256},
                       {QStringLiteral("partial"), partial},
                       {QStringLiteral("epochs"), epochs},
                       {QStringLiteral("completeness"), completeness},
                       {QStringLiteral("failures"), failures},
                       {QStringLiteral("due"), due},
                       {QStringLiteral("failingSince"), failingSince}};
}

// Missing keys give empty text, zero or false. A job without a due time therefore counts as due at
// once.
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
    job.epochs = json.value(QStringLiteral("epochs")).toString();
    job.completeness = json.value(QStringLiteral("completeness")).toString();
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

// Doubles from 1 minute: the third failure gives 1 << 2 = 4, the fifth 16, and the sixth 32, cut
// to 30. Higher counts return the limit without shifting, as a large count would overflow the int.
int THookRunner::BackoffMinutes(int failures) {
    if (failures <= 1)
        return 1;
    return failures > 6 ? MaxBackoffMinutes : std::min(MaxBackoffMinutes, 1 << (failures - 1));
}

void THookRunner::Add(const THookJob& job) {
    FJobs << job;
    Notify();
}

// A job with the id of `newer` itself is spared; an empty id in `newer` spares no job that has
// one. A dropped job's command may still be running: Finished then finds no job and ignores the
// outcome.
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
    TDeferredError deferred;
    for (const QString& line : lines)
        deferred.Run([&] { MainLog(line); });
    deferred.Run([&] { Notify(); });
    deferred.Rethrow();
}

void THookRunner::DropAll(const QString& reason) {
    // The queue is emptied before anything is logged, so the save that Notify triggers sees it
    // empty.
    const QList<THookJob> dropped = std::exchange(FJobs, {});
    TDeferredError deferred;
    for (const THookJob& job : dropped)
        deferred.Run(
            [&] { MainLog(QStringLiteral("?Hook for ") + job.Title() + QStringLiteral(" dropped: ") + reason); });
    deferred.Run([&] { Notify(); });
    deferred.Rethrow();
}

// The pointer leads into FJobs and holds only until the list changes, so callers keep the id and
// look the job up again.
THookJob* THookRunner::Find(const QString& id) {
    for (THookJob& job : FJobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

void THookRunner::Notify() {
    // Changed may be unset: THourArchive takes it off while it adds the hooks of a state file, so
    // that loading does not trigger a save.
    if (Changed)
        Changed();
}

bool THookRunner::IsRunning(const QString& id) const {
    return FRunning.contains(id);
}

void THookRunner::Pump() {
    // A command that fails at once can lead through Finished back here while the loop below still
    // runs; FPumping makes that inner call return.
    if (FShuttingDown || FPumping)
        return;
    if (FCommand.trimmed().isEmpty()) {
        if (!FJobs.isEmpty())
            DropAll(QStringLiteral("no command is set"));
        return;
    }
    FPumping = true;
    const TDateTime now = FUtcNow();
    QStringList due;
    QList<THookJob> byDue = FJobs;
    // Sorts a copy, so the queue keeps its order. The longest due come first when slots are short,
    // and equal times stay in queue order.
    std::stable_sort(byDue.begin(), byDue.end(), [](const THookJob& a, const THookJob& b) { return a.due < b.due; });
    for (const THookJob& job : byDue)
        if (job.due <= now && !IsRunning(job.id))
            due << job.id;
    for (const QString& id : due) {
        // Jobs left over here stay due and get their turn when a later Pump finds a free slot.
        if (FRunning.size() >= MaxRunning)
            break;
        // A start that fails at once has already rescheduled its job.
        THookJob* job = Find(id);
        if (job && job->due <= now && !IsRunning(id))
            Start(*job);
    }
    FPumping = false;
}

void THookRunner::Start(THookJob& job) {
    TCommand command;
    // Read at each start, so a retry runs the command set by then, not the one of its first
    // attempt.
    command.text = FCommand;
    command.folder = job.folder;
    command.limitMs = FTimeoutMs;
    command.outputKept = OutputKept;
    command.environment = {
        {QStringLiteral("VANTREL_FILE"), job.file},
        {QStringLiteral("VANTREL_SITE"), job.site},
        {QStringLiteral("VANTREL_HOUR"), job.hour},
        {QStringLiteral("VANTREL_BYTES"), QString::number(job.bytes)},
        {QStringLiteral("VANTREL_SHA256"), job.sha256},
        {QStringLiteral("VANTREL_PARTIAL"), job.partial ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("VANTREL_EPOCHS"), job.epochs},
        {QStringLiteral("VANTREL_COMPLETENESS"), job.completeness}};
    XLog(QStringLiteral("Hook started for ") + job.Title());
    // Copied because `job` may be gone from the queue if the outcome arrives within the call
    // below. The id is also entered in FRunning before that call, so Finished can take it out
    // again.
    const QString id = job.id;
    FRunning << id;
    FCommands.Start(command, [this, id](const TCommandOutcome& outcome) { Finished(id, outcome); });
}

void THookRunner::Finished(const QString& id, const TCommandOutcome& outcome) {
    // Frees the slot first, so that the Pump at the end can fill it.
    FRunning.removeOne(id);
    // A run ended by the shutdown is no failed attempt: its job keeps its count and due time.
    if (FShuttingDown)
        return;
    THookJob* job = Find(id);
    if (!job)
        return;

    const bool ok = outcome.Ok();
    QString message = (ok ? QString() : QStringLiteral("?")) + QStringLiteral("Hook for ") + job->Title() +
                      QLatin1Char(' ') + outcome.Text();
    const TDateTime now = FUtcNow();
    // A copy, as removing the job from the queue leaves `job` dangling while the job is still
    // needed for GiveUp.
    std::optional<THookJob> givenUp;
    if (ok) {
        FJobs.removeIf([&](const THookJob& j) { return j.id == id; });
    } else {
        ++job->failures;
        // Set at the first failure only, so that one never gives up. With a first failure at
        // 10:00, the first run to fail at or after 10:00 the next day is the last.
        if (job->failingSince <= 0)
            job->failingSince = now;
        if (now - job->failingSince >= GiveUpDays) {
            message += QStringLiteral("; given up after %1 failed attempts, failing since ").arg(job->failures) +
                       UtcIso(job->failingSince) + QStringLiteral(": its file is no longer kept for it");
            givenUp = *job;
            FJobs.removeIf([&](const THookJob& j) { return j.id == id; });
        } else {
            const int minutes = BackoffMinutes(job->failures);
            // Times count in days: 4 minutes add 240 seconds divided by the seconds of a day. The
            // wait runs from the end of the failed run, not from its start.
            job->due = now + minutes * 60.0 / SecondsPerDay;
            message += QStringLiteral("; attempt %1 failed, next try in %2 minute%3")
                           .arg(job->failures)
                           .arg(minutes)
                           .arg(minutes == 1 ? QString() : QStringLiteral("s"));
        }
    }
    message += outcome.LogTail(OutputLines, LineKept);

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
    deferred.Run([&] { Notify(); });
    // After Notify, so the new due time is handed on for saving before another command starts. The
    // job that just failed is at least a minute away and is not picked here.
    deferred.Run([&] { Pump(); });
    deferred.Rethrow();
}

// The one place a hook is given up; whatever else must learn of it (an event) is told from here too.
void THookRunner::GiveUp(const THookJob& job, const QString& message) {
    Q_UNUSED(job);
    MainLog(message);
}

void THookRunner::Shutdown() {
    // Set before the commands are ended, so an outcome reported meanwhile changes no job and
    // starts none. It is not reset: a runner once shut down starts nothing more.
    FShuttingDown = true;
    FCommands.Shutdown();
    FRunning.clear();
}
