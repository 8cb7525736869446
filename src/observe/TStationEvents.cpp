/*
 * Turns what happens to a station into log lines and events for the command. The rule objects
 * decide whether something began or ended; the code here words it, logs it and raises it. Tick
 * stores its inputs before any check runs, as the checks and Raise read site, folder and limits
 * from them. Where a log line and an event go together, each is its own deferred step, so a
 * failure of one does not cost the other and is rethrown at the end.
 */
#include "TStationEvents.h"

#include "ArchiveFiles.h"
#include "TDateTime.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

#include "GpsHour.h"

#include <utility>

namespace {
QString MiBText(qint64 bytes) {
    return IntToGrouped(bytes / TFreeSpaceRule::MiB) + QStringLiteral(" MiB");
}

QString Seconds(double seconds) {
    return FloatToFixed(seconds, 1) + QStringLiteral(" seconds");
}
} // namespace

// FClock is built from FEnv, not from the parameter, which has been moved from by then; this
// relies on FEnv being declared first. The other empty functions get their defaults in the body,
// so later calls need no test.
TStationEvents::TStationEvents(TEnvironment environment, QObject* parent)
    : QObject(parent), FEnv(std::move(environment)),
      FClock(FEnv.clockProbe ? FEnv.clockProbe : TClockProbe(ReadKernelClock)) {
    if (!FEnv.log)
        FEnv.log = [](const QString& line) { MainLog(line); };
    if (!FEnv.freeBytes)
        FEnv.freeBytes = [](const QString& folder) { return FreeBytesOf(folder); };
}

// The wall-clock time of a past tick: the monotonic span back from now, so a byte's time needs no clock read
// per chunk.
QString TStationEvents::UtcAt(TTick tick, TTick now) const {
    // The result counts in days: a tick 90 seconds back is now less 90/86400. A clock step since
    // that tick shifts it, so an outage's begin is worked out once and kept as text.
    return UtcIso(UtcNow() - SecondsBetween(tick, now) / SecondsPerDay);
}

void TStationEvents::Say(const QString& line) {
    FEnv.log(line);
}

// The event carries the moment it is raised, not that of its cause, and the site of the last tick
// (empty before the first).
void TStationEvents::Raise(TEventKind kind, const QString& detail) {
    FRunner.Raise(TStationEvent{kind, FInputs.site, UtcNow(), detail});
}

void TStationEvents::Tick(const TEventInputs& in) {
    FInputs = in;
    FRunner.SetCommand(in.command);
    const TTick now = TickNow();
    TDeferredError deferred;
    if (!in.capturing) {
        // Needed on each tick with capture off, outage or not: it also resets the rule, so that
        // the next capturing tick counts silence afresh.
        const auto end = FOutage.Stopped(now);
        deferred.Run([&] { OutageEnded(end); });
    } else if (const auto begin = FOutage.Check(now, true, in.outageAfterSeconds)) {
        FOutageSince = UtcAt(begin->since, now);
        const QString detail = QStringLiteral("no data for ") + Seconds(begin->silentSeconds) +
                               (begin->byteSeen ? QStringLiteral("; last byte at ")
                                                : QStringLiteral("; no byte since capture started at ")) +
                               FOutageSince;
        // The command runs even when the log line cannot be written.
        deferred.Run([&] { Say(QStringLiteral("?Begin_Outage: ") + detail); });
        deferred.Run([&] { Raise(TEventKind::BeginOutage, detail); });
    }
    deferred.Run([&] { CheckFreeSpace(now); });
    deferred.Run([&] { CheckClock(now); });
    deferred.Rethrow();
}

void TStationEvents::OutageEnded(const std::optional<TOutageRule::TEnd>& end) {
    if (!end)
        return;
    // The rule has already closed the outage, so a throw below does not make the end come twice.
    // Taking the kept text also empties it for the next outage.
    const TTick now = TickNow();
    const QString detail =
        (end->stopped ? QStringLiteral("capture switched off after ") : QStringLiteral("data again after ")) +
        Seconds(end->seconds) + QStringLiteral(" without data, since ") +
        (FOutageSince.isEmpty() ? UtcAt(end->since, now) : std::exchange(FOutageSince, QString()));
    TDeferredError deferred;
    deferred.Run([&] { Say(QStringLiteral(" End_Outage: ") + detail); });
    deferred.Run([&] { Raise(TEventKind::EndOutage, detail); });
    deferred.Rethrow();
}

// Counts each failed run, but only one given up becomes an event. A leading "?" is the warning
// mark of a log line, so one is cut from the detail.
void TStationEvents::HookFailed(const QString& message, bool givenUp) {
    ++FHookFailures;
    if (givenUp)
        Raise(TEventKind::HookFailed, message.startsWith(QLatin1Char('?')) ? message.mid(1) : message);
}

void TStationEvents::CheckFreeSpace(TTick now) {
    if (FFreeChecked && SecondsBetween(FFreeCheckedAt, now) < FreeSpaceCheckSeconds)
        return;
    // Noted before the read, so a read that throws is not repeated either until 60 seconds have
    // passed.
    FFreeChecked = true;
    FFreeCheckedAt = now;
    FFreeBytes = FEnv.freeBytes(FInputs.folder);
    const auto change = FFreeSpace.Check(FFreeBytes, FInputs.minFreeBytes);
    if (!change)
        return;
    const QString floor = MiBText(FInputs.minFreeBytes);
    // True: free space fell under the floor; false: it is back. The return is only logged, with no
    // event for the command.
    if (*change) {
        const QString detail = MiBText(FFreeBytes) + QStringLiteral(" free in ") + FInputs.folder +
                               QStringLiteral(", under the floor of ") + floor + QStringLiteral(" (--min-free-mb)");
        TDeferredError deferred;
        deferred.Run([&] { Say(QStringLiteral("?Free space low: ") + detail); });
        deferred.Run([&] { Raise(TEventKind::DiskLow, detail); });
        deferred.Rethrow();
    } else {
        Say(QStringLiteral(" Free space back: ") + MiBText(FFreeBytes) + QStringLiteral(" free in ") + FInputs.folder +
            QStringLiteral(", over the floor of ") + floor + QStringLiteral(" and its margin"));
    }
}

void TStationEvents::CheckClock(TTick now) {
    // Asked before Check, which may take the first reading; afterwards the first could not be told
    // from later ones.
    const bool firstRead = !FClock.Read();
    const auto change = FClock.Check(now);
    // The status bar shows the first reading, whatever it is, and every change.
    if ((firstRead || change) && ClockChanged)
        ClockChanged();
    if (!change)
        return;
    const QString maxError = FloatToFixed(change->reading.maxErrorSeconds, 3) + QStringLiteral(" s");
    TDeferredError deferred;
    switch (change->kind) {
    case TClockWatch::TChange::TKind::Unreadable:
        // Log only: an unknown state raises no event.
        Say(QStringLiteral("?The clock's synchronisation state cannot be read (") + change->reading.error +
            QStringLiteral("); it is shown as unknown"));
        break;
    case TClockWatch::TChange::TKind::Unsynced: {
        const QString detail = QStringLiteral("the system clock is not synchronised; the kernel's maximum error is ") +
                               maxError + QStringLiteral("; capture files are named from this clock");
        deferred.Run([&] { Say(QStringLiteral("?Clock: ") + detail); });
        deferred.Run([&] { Raise(TEventKind::ClockUnsynced, detail); });
        break;
    }
    case TClockWatch::TChange::TKind::Synced: {
        const QString detail =
            QStringLiteral("the system clock is synchronised again; the kernel's maximum error is ") + maxError;
        deferred.Run([&] { Say(QStringLiteral(" Clock: ") + detail); });
        deferred.Run([&] { Raise(TEventKind::ClockSynced, detail); });
        break;
    }
    }
    deferred.Rethrow();
}

void TStationEvents::Shutdown() {
    FRunner.Shutdown();
}

void TStationEvents::AddTo(TStationSnapshot& snapshot) const {
    snapshot.inOutage = FOutage.InOutage();
    snapshot.outages = FOutage.Outages();
    snapshot.outageSeconds = FOutage.OutageSeconds(TickNow());
    const TClockReading& clock = FClock.Last();
    // Not read yet and unreadable both give -1; 0 is kept for a clock known to be unsynchronised.
    snapshot.clockSynced = !FClock.Read() || clock.state == TClockReading::TState::Unknown
                               ? -1
                               : (clock.state == TClockReading::TState::Synced ? 1 : 0);
    snapshot.clockMaxErrorSeconds = clock.maxErrorSeconds;
    snapshot.hookFailures = FHookFailures;
    snapshot.freeBytes = FFreeBytes;
}
