/*
 * Turns station events into runs of a shell command, one at a time per kind. Raise starts the
 * command at once or parks the event in FWaiting; Start enters it in FRunning and hands the
 * command over, and Ended, called with the outcome, clears that entry, logs and starts the parked
 * event. FShuttingDown closes both ways in: Raise drops new events and Ended leaves parked ones
 * alone.
 */
#include "TEventRunner.h"

#include "GpsHour.h"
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
    case TEventKind::BeginCorrupted:
        return QStringLiteral("begin_corrupted");
    case TEventKind::EndCorrupted:
        return QStringLiteral("end_corrupted");
    case TEventKind::StationChanged:
        return QStringLiteral("station_changed");
    case TEventKind::TypesMissing:
        return QStringLiteral("types_missing");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn of one left out.
    return QString();
}

TEventRunner::TEventRunner(QObject* parent) : QObject(parent) {}

TEventRunner::~TEventRunner() {
    // Set before the commands are ended, so an outcome reported meanwhile starts no waiting event.
    FShuttingDown = true;
    FCommands.Shutdown();
}

void TEventRunner::Raise(const TStationEvent& event) {
    // A command of blanks alone counts as none; the event is dropped, not kept for a command set
    // later.
    if (FShuttingDown || FCommand.trimmed().isEmpty())
        return;
    if (!FRunning.count(event.kind)) {
        Start(event);
        return;
    }
    const QString name = EventKindName(event.kind);
    if (const auto earlier = FWaiting.find(event.kind); earlier != FWaiting.end())
        MainLog(QStringLiteral("?Event command for ") + name + QStringLiteral(" of ") + UtcIso(earlier->second.utc) +
                QStringLiteral(" skipped: the one for ") + name + QStringLiteral(" of ") + UtcIso(event.utc) +
                QStringLiteral(" takes its place while an earlier one still runs"));
    // One place per kind: while the event of 10:00 runs, that of 10:01 waits; one of 10:02
    // overwrites it, and 10:01 never runs.
    FWaiting[event.kind] = event;
}

void TEventRunner::Start(const TStationEvent& event) {
    TCommand command;
    command.shell = FShell;
    command.text = FCommand;
    command.limitMs = FTimeoutMs;
    command.outputKept = OutputKept;
    command.environment = {{QStringLiteral("VANTREL_EVENT"), EventKindName(event.kind)},
                           {QStringLiteral("VANTREL_SITE"), event.site},
                           {QStringLiteral("VANTREL_TIME"), UtcIso(event.utc)},
                           {QStringLiteral("VANTREL_DETAIL"), event.detail}};
    const TEventKind kind = event.kind;
    XLog(QStringLiteral("Event command started for ") + EventKindName(kind));
    // Entered before the command starts, so Ended would find it however soon the outcome came.
    FRunning[kind] = event;
    FCommands.Start(command, [this, kind](const TCommandOutcome& outcome) { Ended(kind, outcome); });
}

void TEventRunner::Ended(TEventKind kind, const TCommandOutcome& outcome) {
    const auto it = FRunning.find(kind);
    // Shutdown empties FRunning, so an outcome arriving after it is ignored and not logged a
    // second time.
    if (it == FRunning.end())
        return;
    // A copy, as erasing the entry destroys the original and the message below still needs its
    // time.
    const TStationEvent event = it->second;
    FRunning.erase(it);

    const bool ok = outcome.Ok();
    const QString message = (ok ? QString() : QStringLiteral("?")) + QStringLiteral("Event command for ") +
                            EventKindName(kind) + QStringLiteral(" of ") + UtcIso(event.utc) + QLatin1Char(' ') +
                            outcome.Text() + (ok ? QString() : QStringLiteral("; not tried again")) +
                            outcome.LogTail(OutputLines, LineKept);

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
    // Looked up only after Finished has run, so a Shutdown called from there is respected.
    if (const auto waiting = FWaiting.find(kind); waiting != FWaiting.end() && !FShuttingDown) {
        const TStationEvent next = waiting->second;
        FWaiting.erase(waiting);
        deferred.Run([&] { Start(next); });
    }
    deferred.Rethrow();
}

void TEventRunner::Shutdown() {
    FShuttingDown = true;
    FCommands.Shutdown();
    TDeferredError deferred;
    for (const auto& [kind, event] : FWaiting)
        deferred.Run([&] {
            MainLog(QStringLiteral("?Event command for ") + EventKindName(kind) + QStringLiteral(" of ") +
                    UtcIso(event.utc) + QStringLiteral(" not run: the program ends"));
        });
    FWaiting.clear();
    // Runs after FCommands.Shutdown: what is still listed here had no outcome reported through
    // Ended.
    for (const auto& [kind, event] : FRunning)
        deferred.Run([&] {
            MainLog(QStringLiteral("?Event command for ") + EventKindName(kind) + QStringLiteral(" of ") +
                    UtcIso(event.utc) + QStringLiteral(" still ran at exit and was ended"));
        });
    FRunning.clear();
    deferred.Rethrow();
}
