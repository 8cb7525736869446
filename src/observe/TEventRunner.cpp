/*
 * Turns station events into shell processes and follows each to its end without blocking. Raise
 * either starts a process or parks the event in its kind's single waiting slot; the process and
 * timer signals then lead to Ended, which logs the result and starts the parked event. The entry
 * in FRunning stands for a live run: the handlers look it up by kind and do nothing once it is
 * gone, so it must exist before the process starts and go before the kind is used again.
 */
#include "TEventRunner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "GpsHour.h"
#include "uChildProcess.h"
#include "uErrors.h"
#include "uGenericLogger.h"

namespace {
const int LineKept = 200;
} // namespace

QString EventKindName(TEventKind kind) {
    switch (kind) {
    case TEventKind::BeginOutage:
        return QStringLiteral("begin_outage");
    case TEventKind::EndOutage:
        return QStringLiteral("end_outage");
    case TEventKind::HookFailed:
        return QStringLiteral("hook_failed");
    case TEventKind::DiskLow:
        return QStringLiteral("disk_low");
    case TEventKind::ClockUnsynced:
        return QStringLiteral("clock_unsynced");
    case TEventKind::ClockSynced:
        return QStringLiteral("clock_synced");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks a name.
    return QString();
}

TEventRunner::TEventRunner(QObject* parent) : QObject(parent) {}

TEventRunner::~TEventRunner() {
    FShuttingDown = true;
    for (auto& [kind, run] : FRunning) {
        SignalProcessGroup(run.group, SIGKILL);
        // Deleting a running QProcess can still emit finished, and Ended would then erase from
        // FRunning while this loop walks it.
        run.process->disconnect(this);
        delete run.process; // reaps the killed shell at once
    }
    FRunning.clear();
}

void TEventRunner::Raise(const TStationEvent& event) {
    if (FShuttingDown || FCommand.trimmed().isEmpty())
        return;
    if (!FRunning.count(event.kind)) {
        Start(event);
        return;
    }
    // With a run of 10:00 active and 10:05 waiting, an event of 10:09 logs 10:05 as skipped and
    // takes the slot. The line comes before the assignment because it needs the time about to be
    // overwritten.
    const QString name = EventKindName(event.kind);
    if (const auto earlier = FWaiting.find(event.kind); earlier != FWaiting.end())
        MainLog(QStringLiteral("?Event command for ") + name + QStringLiteral(" of ") + UtcIso(earlier->second.utc) +
                QStringLiteral(" skipped: the one for ") + name + QStringLiteral(" of ") + UtcIso(event.utc) +
                QStringLiteral(" takes its place while an earlier one still runs"));
    FWaiting[event.kind] = event;
}

void TEventRunner::Start(const TStationEvent& event) {
    auto* process = new QProcess(this);
    process->setProgram(FShell);
    process->setArguments({QStringLiteral("-c"), FCommand});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program's own settings (a caster's password, say) stay with it.
    for (const QString& name : env.keys())
        if (name.startsWith(QStringLiteral("VANTREL_")))
            env.remove(name);
    // These go in after the loop above, which would otherwise strip them with the rest of the
    // prefix.
    env.insert(QStringLiteral("VANTREL_EVENT"), EventKindName(event.kind));
    env.insert(QStringLiteral("VANTREL_SITE"), event.site);
    env.insert(QStringLiteral("VANTREL_TIME"), UtcIso(event.utc));
    env.insert(QStringLiteral("VANTREL_DETAIL"), event.detail);
    process->setProcessEnvironment(env);
    // Error output joins standard output, so the one read handler and the log tail cover both.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A command that reads its input meets end of file instead of waiting until the limit.
    process->setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so a time-out ends whatever the command started too.
    process->setChildProcessModifier([] { ::setsid(); });

    const TEventKind kind = event.kind;
    TRun run;
    run.event = event;
    run.process = process;
    // Both timers are children of the process and are deleted with it.
    run.limit = new QTimer(process);
    run.limit->setSingleShot(true);
    run.limit->setInterval(FTimeoutMs);
    run.grace = new QTimer(process);
    run.grace->setSingleShot(true);
    run.grace->setInterval(GraceMs);
    // Stored before start(), because a failure may be signalled from inside that call and Ended
    // has to find the entry.
    FRunning[kind] = run;

    connect(run.limit, &QTimer::timeout, this, [this, kind] {
        const auto it = FRunning.find(kind);
        if (it == FRunning.end())
            return;
        // Marked before the signal goes out, so Ended reports a time-out however the command
        // reacts. With the default limit SIGTERM comes at 60 s and SIGKILL 5 s later, unless the
        // shell has ended by then.
        it->second.timedOut = true;
        SignalProcessGroup(it->second.group, SIGTERM);
        it->second.grace->start();
    });
    connect(run.grace, &QTimer::timeout, this, [this, kind] {
        if (const auto it = FRunning.find(kind); it != FRunning.end())
            SignalProcessGroup(it->second.group, SIGKILL);
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, kind, process] {
        const auto it = FRunning.find(kind);
        if (it == FRunning.end())
            return;
        // Only the tail is ever logged: a chatty command must not fill memory.
        it->second.output += process->readAllStandardOutput();
        if (it->second.output.size() > OutputKept)
            it->second.output = it->second.output.right(OutputKept);
    });
    connect(process, &QProcess::finished, this, [this, kind](int exitCode, QProcess::ExitStatus status) {
        Ended(kind, exitCode, status == QProcess::CrashExit, QString());
    });
    connect(process, &QProcess::errorOccurred, this, [this, kind, process](QProcess::ProcessError error) {
        // QProcess emits no finished after a failed start, so this is the only way such a run
        // ends. A crash does emit finished and is left to that handler, or it would be handled
        // here too.
        if (error == QProcess::FailedToStart)
            Ended(kind, -1, false, process->errorString());
    });

    XLog(QStringLiteral("Event command started for ") + EventKindName(kind));
    process->start();
    // A start that failed at once has already removed the entry, and the Finished callback may
    // have raised a new run of the same kind; comparing the process keeps this id out of that run.
    // The child's setsid makes its process id the group id as well.
    if (const auto it = FRunning.find(kind); it != FRunning.end() && it->second.process == process) {
        it->second.group = process->processId();
        it->second.limit->start();
    }
}



void TEventRunner::Ended(TEventKind kind, int exitCode, bool crashed, const QString& startError) {
    const auto it = FRunning.find(kind);
    if (it == FRunning.end())
        return;
    // Copied out and erased first, so a further signal of this process finds nothing and Start can
    // use the kind again.
    TRun run = it->second;
    FRunning.erase(it);
    run.limit->stop();
    run.grace->stop();
    run.process->disconnect(this);
    run.output += run.process->readAllStandardOutput();
    // This runs inside a signal of the process itself, so it must not be deleted before control
    // returns to the event loop.
    run.process->deleteLater();

    QString outcome;
    // The time-out is tested first: a command ended by SIGTERM also counts as crashed, and one
    // that catches it and exits with 0 would pass for a success.
    if (run.timedOut)
        outcome = QStringLiteral("ran longer than %1 seconds and was ended").arg(FTimeoutMs / 1000.0);
    else if (!startError.isEmpty())
        outcome = QStringLiteral("could not start: ") + startError;
    else if (crashed)
        outcome = QStringLiteral("was ended by a signal");
    else
        outcome = QStringLiteral("exited with code %1").arg(exitCode);
    const bool ok = !run.timedOut && startError.isEmpty() && !crashed && exitCode == 0;
    QString message = (ok ? QString() : QStringLiteral("?")) + QStringLiteral("Event command for ") +
                      EventKindName(kind) + QStringLiteral(" of ") + UtcIso(run.event.utc) + QLatin1Char(' ') +
                      outcome + (ok ? QString() : QStringLiteral("; not tried again"));
    for (const QString& line : LastOutputLines(run.output, OutputLines, LineKept))
        message += QStringLiteral("\r\n  | ") + line;

    // The event waiting for this kind runs even when the log line cannot be written.
    TDeferredError deferred;
    deferred.Run([&] {
        if (ok)
            XLog(message);
        else
            MainLog(message);
    });
    if (Finished)
        deferred.Run([&] { Finished(kind, ok); });
    if (const auto waiting = FWaiting.find(kind); waiting != FWaiting.end() && !FShuttingDown) {
        // Copied because the erase destroys the stored event, and erased before Start so that it
        // cannot run twice.
        const TStationEvent next = waiting->second;
        FWaiting.erase(waiting);
        deferred.Run([&] { Start(next); });
    }
    deferred.Rethrow();
}

void TEventRunner::Shutdown() {
    // Set first, so a Raise made from here on returns at once and nothing new starts while the
    // maps are emptied.
    FShuttingDown = true;
    TDeferredError deferred;
    for (const auto& [kind, event] : FWaiting)
        deferred.Run([&] {
            MainLog(QStringLiteral("?Event command for ") + EventKindName(kind) + QStringLiteral(" of ") +
                    UtcIso(event.utc) + QStringLiteral(" not run: the program ends"));
        });
    FWaiting.clear();
    for (auto& [kind, run] : FRunning) {
        run.limit->stop();
        run.grace->stop();
        SignalProcessGroup(run.group, SIGKILL);
        run.process->disconnect(this);
        deferred.Run([&] {
            MainLog(QStringLiteral("?Event command for ") + EventKindName(kind) + QStringLiteral(" of ") +
                    UtcIso(run.event.utc) + QStringLiteral(" still ran at exit and was ended"));
        });
        delete run.process;
    }
    FRunning.clear();
    deferred.Rethrow();
}
