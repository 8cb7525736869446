/*
 * Turns what happens to a station's stream, its content, its disk space and its clock into log
 * lines and events for the station's command. Tick drives it: it stores the latest inputs, which
 * the other methods read, and runs the periodic checks. Content counts, station messages and the
 * content of an hour come in through calls of their own. Rule objects keep the state of outage,
 * corruption, free space and clock and say when it changes; the methods here word the change, log
 * it through Say and pass it to the runner through Raise. AddTo copies the current state into a
 * snapshot.
 */
#include "TStationEvents.h"

#include "ArchiveFiles.h"
#include "TDateTime.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

#include "GpsHour.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>
#include <set>
#include <utility>

namespace {
QString MiBText(qint64 bytes) {
    return IntToGrouped(bytes / TFreeSpaceRule::MiB) + QStringLiteral(" MiB");
}

QString Seconds(double seconds) {
    return FloatToFixed(seconds, 1) + QStringLiteral(" seconds");
}

QString Bytes(qint64 bytes) {
    return IntToGrouped(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString Metres(double metres, int decimals) {
    return FloatToFixed(metres, decimals) + QStringLiteral(" m");
}

QString Quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The protocol an expected type belongs to by its form: "1005" RTCM 3, "02-15" UBX (class and id), else NMEA.
QString ProtocolOfType(const QString& type) {
    // The order of the tests matters little, as a type with a hyphen is not all digits; whatever
    // fits neither form, such as "GGA", falls through to NMEA.
    static const QRegularExpression rtcm(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression ubx(QStringLiteral("^[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}$"));
    if (rtcm.match(type).hasMatch())
        return QStringLiteral("rtcm3");
    if (ubx.match(type).hasMatch())
        return QStringLiteral("ubx");
    return QStringLiteral("nmea");
}

// Looks up content[protocol]["types"][type] and wants a count above 0. A protocol or "types"
// object that is absent reads as an empty one, so the type counts as not carried. The keys are
// walked one by one because a direct lookup is case-sensitive, while "0a-04" and "0A-04" are the
// same UBX type.
bool HourCarries(const QJsonObject& content, const QString& type) {
    const QString protocol = ProtocolOfType(type);
    const QJsonObject types = content.value(protocol).toObject().value(QStringLiteral("types")).toObject();
    const Qt::CaseSensitivity cs = protocol == QStringLiteral("ubx") ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (auto it = types.begin(); it != types.end(); ++it)
        if (it.key().compare(type, cs) == 0 && it.value().toDouble() > 0)
            return true;
    return false;
}
} // namespace

// FClock is built from FEnv, not from the parameter, which has been moved from by then; so FEnv
// must stay declared before FClock in the class. The log and free-space functions get their
// defaults in the body, so later code calls them without a test.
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
    // A tick 90 s before now gives the present UTC less 90/86400 of a day. If the wall clock was
    // stepped in between, the result follows the new setting.
    return UtcIso(UtcNow() - SecondsBetween(tick, now) / SecondsPerDay);
}

void TStationEvents::Say(const QString& line) {
    FEnv.log(line);
}

// The event carries the site of the latest Tick and the time of this call, not the time the
// condition began; that stands in the detail.
void TStationEvents::Raise(TEventKind kind, const QString& detail) {
    FRunner.Raise(TStationEvent{kind, FInputs.site, UtcNow(), detail});
}

void TStationEvents::Tick(const TEventInputs& in) {
    // Must come first: the checks below, and the calls that arrive before the next tick, read
    // FInputs.
    FInputs = in;
    FRunner.SetCommand(in.command);
    const TTick now = TickNow();
    // Each step runs inside deferred, so an exception in one does not keep the others from
    // running; Rethrow passes the failure on at the end.
    TDeferredError deferred;
    if (!in.capturing) {
        // Stopped is called on every tick while capture is off, but gives an end only if an outage
        // was going on, so the end is reported once.
        const auto end = FOutage.Stopped(now);
        deferred.Run([&] { OutageEnded(end); });
    } else if (const auto begin = FOutage.Check(now, true, in.outageAfterSeconds)) {
        // The start is kept as text so that OutageEnded names the very same time; worked out anew
        // from ticks it could differ after a clock step.
        FOutageSince = UtcAt(begin->since, now);
        const QString detail = QStringLiteral("no data for ") + Seconds(begin->silentSeconds) +
                               (begin->byteSeen ? QStringLiteral("; last byte at ")
                                                : QStringLiteral("; no byte since capture started at ")) +
                               FOutageSince;
        // The command runs even when the log line cannot be written.
        deferred.Run([&] { Say(QStringLiteral("?Begin_Outage: ") + detail); });
        deferred.Run([&] { Raise(TEventKind::BeginOutage, detail); });
    }
    deferred.Run([&] { CheckCorruption(now); });
    deferred.Run([&] { HeldStationChanges(now); });
    deferred.Run([&] { CheckFreeSpace(now); });
    deferred.Run([&] { CheckClock(now); });
    deferred.Rethrow();
}

// Counts that arrive while capture or inspection is off are dropped, so they cannot begin or end a
// corruption.
void TStationEvents::ContentData(qint64 bytes, qint64 frames, TTick at) {
    if (!FInputs.capturing || !FInputs.contentEnabled)
        return;
    const auto change = FCorruption.Data(bytes, frames, at, FInputs.corruptedAfterSeconds);
    // The begin is reported ahead of the end, so the log reads in order should one call give both.
    CorruptionBegun(change.begin);
    CorruptionEnded(change.end);
}

// Switching off either capture or inspection ends a corruption going on. With both on, the check
// only looks for a begin, as the end comes with the data in ContentData.
void TStationEvents::CheckCorruption(TTick now) {
    if (!FInputs.capturing || !FInputs.contentEnabled)
        CorruptionEnded(FCorruption.Stopped(now));
    else
        CorruptionBegun(FCorruption.Check(now, FInputs.corruptedAfterSeconds));
}

void TStationEvents::CorruptionBegun(const std::optional<TCorruptionRule::TBegin>& begin) {
    if (!begin)
        return;
    FCorruptedSince = UtcAt(begin->since, TickNow());
    const QString detail =
        Bytes(begin->bytes) + QStringLiteral(" without a valid frame for ") + Seconds(begin->silentSeconds);
    TDeferredError deferred;
    deferred.Run([&] { Say(QStringLiteral("?Begin_Corrupted: ") + detail); });
    deferred.Run([&] { Raise(TEventKind::BeginCorrupted, detail); });
    deferred.Rethrow();
}

void TStationEvents::CorruptionEnded(const std::optional<TCorruptionRule::TEnd>& end) {
    if (!end)
        return;
    // Only a stop needs a closer look at the inputs. When capture and inspection are both off,
    // capture is named as the cause.
    const QString cause = !end->stopped        ? QStringLiteral("a valid frame again")
                          : !FInputs.capturing ? QStringLiteral("capture switched off")
                                               : QStringLiteral("inspection switched off");
    const QString detail =
        cause + QStringLiteral(" after ") + Seconds(end->seconds) + QStringLiteral(" and ") + Bytes(end->bytes) +
        QStringLiteral(" without one, since ") +
        (FCorruptedSince.isEmpty() ? UtcAt(end->since, TickNow()) : std::exchange(FCorruptedSince, QString()));
    // The texts taken with std::exchange are already in detail, so a failing log line neither
    // loses the start time nor leaves it behind for the next corruption.
    TDeferredError deferred;
    deferred.Run([&] { Say(QStringLiteral(" End_Corrupted: ") + detail); });
    deferred.Run([&] { Raise(TEventKind::EndCorrupted, detail); });
    deferred.Rethrow();
}

// Compares what the station now says with what was known and returns the merged identity: fields
// the station left out keep their known value. A value heard for the first time is taken over
// without being a change. Changes are reported at once, or held back when the last report is less
// than StationChangeQuietSeconds old.
TStationIdentity TStationEvents::StationSaid(const TStationIdentity& said, const TStationIdentity& known) {
    if (!FInputs.contentEnabled)
        return known;
    TStationIdentity kept = known;
    QStringList changes;
    if (said.stationId) {
        if (known.stationId && *known.stationId != *said.stationId)
            changes << QStringLiteral("station ID ") + QString::number(*said.stationId) + QStringLiteral(", was ") +
                           QString::number(*known.stationId);
        kept.stationId = said.stationId;
    }
    if (said.arp) {
        if (known.arp) {
            const TAntennaReferencePoint& a = *said.arp;
            const TAntennaReferencePoint& b = *known.arp;
            // The straight-line distance in metres between the two ECEF points: shifts of 0.003,
            // 0.004 and 0 m give 0.005 m, which a tolerance of 0.01 m lets pass unreported.
            const double moved =
                std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
            if (moved > FInputs.arpToleranceM)
                changes << QStringLiteral("ARP moved ") + Metres(moved, 3) + QStringLiteral(", now at X ") +
                               Metres(a.x, 4) + QStringLiteral(", Y ") + Metres(a.y, 4) + QStringLiteral(", Z ") +
                               Metres(a.z, 4) + QStringLiteral(" (ECEF)");
        }
        kept.arp = said.arp;
    }
    using TTextField = std::optional<QString> TStationIdentity::*;
    // Pointers to members let one loop treat the five text fields alike; a further text field
    // needs only a line here.
    const std::pair<TTextField, QString> texts[] = {
        {&TStationIdentity::antenna, QStringLiteral("antenna")},
        {&TStationIdentity::antennaSerial, QStringLiteral("antenna serial")},
        {&TStationIdentity::receiver, QStringLiteral("receiver")},
        {&TStationIdentity::receiverFirmware, QStringLiteral("receiver firmware")},
        {&TStationIdentity::receiverSerial, QStringLiteral("receiver serial")},
    };
    // An empty text says nothing: many receivers leave their serial blank.
    for (const auto& [field, name] : texts) {
        const std::optional<QString>& now = said.*field;
        // Skipping the field also leaves the known text in kept, so a blank does not wipe out what
        // was heard before.
        if (!now || now->isEmpty())
            continue;
        const std::optional<QString>& was = known.*field;
        if (was && !was->isEmpty() && *was != *now)
            changes << name + QLatin1Char(' ') + Quoted(*now) + QStringLiteral(", was ") + Quoted(*was);
        kept.*field = now;
    }
    if (changes.isEmpty())
        return kept;
    const TTick now = TickNow();
    if (FStationChangeSaid && SecondsBetween(FStationChangeAt, now) < StationChangeQuietSeconds) {
        // One call counts once, even if several fields changed in it. Only the newest text is
        // kept; HeldStationChanges reports it with the count when the quiet time is over.
        ++FChangesHeld;
        FLatestHeld = changes.join(QStringLiteral("; "));
        return kept;
    }
    // Noted before the reports go out, so the quiet time runs even when one of them fails. All the
    // changes of this call are reported, each as its own event.
    FStationChangeSaid = true;
    FStationChangeAt = now;
    TDeferredError deferred;
    for (const QString& change : changes)
        deferred.Run([&] { StationChanged(change); });
    deferred.Rethrow();
    return kept;
}

void TStationEvents::StationChanged(const QString& detail) {
    TDeferredError deferred;
    deferred.Run([&] { Say(QStringLiteral("?Station changed: ") + detail); });
    deferred.Run([&] { Raise(TEventKind::StationChanged, detail); });
    deferred.Rethrow();
}

// Called on every tick, so held changes come out even if the station says nothing more. At most
// one summary comes per quiet time.
void TStationEvents::HeldStationChanges(TTick now) {
    if (FChangesHeld == 0 || SecondsBetween(FStationChangeAt, now) < StationChangeQuietSeconds)
        return;
    // The arg calls bind to the literal before the plus, so a "%1" inside a text the station sent
    // is not taken for a placeholder.
    const QString detail = FLatestHeld + QStringLiteral(" (the latest of %1 more changes in %2)")
                                             .arg(FChangesHeld)
                                             .arg(Seconds(SecondsBetween(FStationChangeAt, now)));
    FChangesHeld = 0;
    FLatestHeld.clear();
    // The summary counts as a report too: the quiet time starts again here, and changes within it
    // are held once more.
    FStationChangeAt = now;
    StationChanged(detail);
}

// Names the expected types that the hour's content does not carry, all in one event. With "1005",
// "1005" and "02-15" expected and only 1005 counted, the detail lists "02-15".
void TStationEvents::HourContent(qint64 gpsHour, const QJsonObject& content) {
    if (!FInputs.contentEnabled)
        return;
    QStringList missing;
    std::set<QString> asked;
    for (const QString& listed : FInputs.expectTypes) {
        const QString type = listed.trimmed();
        // The key serves only to drop repeated entries: UBX types are compared in upper case, the
        // others as written. The message shows the type as it was listed.
        const QString key = ProtocolOfType(type) == QStringLiteral("ubx") ? type.toUpper() : type;
        if (type.isEmpty() || !asked.insert(key).second || HourCarries(content, type))
            continue;
        missing << type;
    }
    if (missing.isEmpty())
        return;
    // "2027-01-03T02:00": the hour, its minutes kept so it reads as a time.
    const QString detail = QStringLiteral("Types missing in the hour ") + GpsHourIso(gpsHour).left(16) +
                           QStringLiteral(" GPS: ") + missing.join(QStringLiteral(", "));
    TDeferredError deferred;
    deferred.Run([&] { Say(QLatin1Char('?') + detail); });
    deferred.Run([&] { Raise(TEventKind::TypesMissing, detail); });
    deferred.Rethrow();
}

void TStationEvents::OutageEnded(const std::optional<TOutageRule::TEnd>& end) {
    if (!end)
        return;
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

// Every failure is counted, but an event is raised only once the hook is given up. The leading "?"
// is the mark of a log line about trouble and does not belong in an event's detail.
void TStationEvents::HookFailed(const QString& message, bool givenUp) {
    ++FHookFailures;
    if (givenUp)
        Raise(TEventKind::HookFailed, message.startsWith(QLatin1Char('?')) ? message.mid(1) : message);
}

void TStationEvents::CheckFreeSpace(TTick now) {
    // The first tick reads the free space at once, later ones only when FreeSpaceCheckSeconds have
    // passed. In between FFreeBytes keeps the last reading, which AddTo shows.
    if (FFreeChecked && SecondsBetween(FFreeCheckedAt, now) < FreeSpaceCheckSeconds)
        return;
    FFreeChecked = true;
    // The time is set before the reading, so one that throws is also not repeated on the very next
    // tick.
    FFreeCheckedAt = now;
    FFreeBytes = FEnv.freeBytes(FInputs.folder);
    const auto change = FFreeSpace.Check(FFreeBytes, FInputs.minFreeBytes);
    if (!change)
        return;
    const QString floor = MiBText(FInputs.minFreeBytes);
    // True means that the space has fallen under the floor, false that it is back. Falling under
    // it raises an event; coming back is only logged.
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
    // Has to be asked before Check, which takes the reading; afterwards the first one could not be
    // told from the rest.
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
        // An unreadable state is logged but raises no event, as it does not say whether the clock
        // is right or wrong.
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

// Fills in only the fields this class keeps. The outage time includes an outage still going on,
// counted up to this moment.
void TStationEvents::AddTo(TStationSnapshot& snapshot) const {
    snapshot.inOutage = FOutage.InOutage();
    snapshot.outages = FOutage.Outages();
    snapshot.outageSeconds = FOutage.OutageSeconds(TickNow());
    const TClockReading& clock = FClock.Last();
    // -1 stands for unknown, either because nothing has been read yet or because the reading gave
    // no state; 0 is not synchronised and 1 synchronised.
    snapshot.clockSynced = !FClock.Read() || clock.state == TClockReading::TState::Unknown
                               ? -1
                               : (clock.state == TClockReading::TState::Synced ? 1 : 0);
    snapshot.clockMaxErrorSeconds = clock.maxErrorSeconds;
    snapshot.hookFailures = FHookFailures;
    snapshot.freeBytes = FFreeBytes;
    snapshot.inCorruption = FCorruption.InCorruption();
    snapshot.corruptions = FCorruption.Corruptions();
}
