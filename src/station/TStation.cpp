#include "TStation.h"

#include <QFileInfo>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <utility>

#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureCounters.h"
#include "CaptureFlow.h"
#include "GpsHour.h"
#include "StatusPanel.h"
#include "TContentInspector.h"
#include "TClientLink.h"
#include "THourArchive.h"
#include "TLink.h"
#include "TNtripClientLink.h"
#include "TReconnectTimer.h"
#include "TSerialLink.h"
#include "TServerLink.h"
#include "TStationEvents.h"
#include "TStatusDir.h"
#include "uGenericLogger.h"
#include "uPacket.h"
#include "uUtility.h"

namespace {
const int SocketRestartMs = 100;

// The time-out period, kept to what a timer can wait: a negative or absurd time-out must not stop the retries.
double LockRetrySeconds(const TStationInputs& in) {
    const double seconds = in.TimeoutSeconds();
    return seconds >= 0 ? qMin(seconds, 86400.0) : 0.0;
}

QTimer* MakeTimer(QObject* parent, int intervalMs) {
    auto* timer = new QTimer(parent);
    // The coarse default may fire up to 5 % early; the flush and restart times are promised.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(intervalMs);
    return timer;
}

} // namespace

TLinkSettings TStation::LinkSettingsOf(const TStationInputs& in) {
    TLinkSettings s;
    s.address = in.address;
    s.port = in.port;
    s.listenAddress = in.listenAddress;
    s.mountpoint = in.mountpoint;
    s.user = in.ntripUser;
    s.password = in.ntripPassword;
    s.version = in.ntripVersion;
    s.caFile = in.tlsCaFile;
    s.agentVersion = in.version;
    s.maxBackoff = in.maxBackoff;
    s.serialDevice = in.serialDevice;
    s.serialBaud = in.serialBaud;
    s.serialFraming = in.serialFraming;
    s.serialFlow = in.serialFlow;
    s.serialOnOpen = in.serialOnOpen;
    return s;
}

double TStationInputs::TimeoutSeconds() const {
    return StrToFloatLenient(timeout, DefaultTimeoutSeconds);
}

TLinkType TStationInputs::LinkType() const {
    switch (type) {
    case int(TLinkType::TcpClient):
        return TLinkType::TcpClient;
    case int(TLinkType::NtripClient):
        return TLinkType::NtripClient;
    case int(TLinkType::SerialPort):
        return TLinkType::SerialPort;
    default:
        // No type selected (a stored type the list does not have): the link waits for senders.
        return TLinkType::TcpServer;
    }
}

TStation::TStation(TStationHost& host, TVantrelFields& fields, TFileWorker* worker, QObject* parent)
    : QObject(parent), FileTimer(MakeTimer(this, 1)), SocketRestart(MakeTimer(this, 1000)), FHost(host),
      FFields(fields), FWorker(worker), FReconnect(new TReconnectTimer(this)),
      FEvents(std::make_unique<TStationEvents>()) {
    RenewArchive();
    LinkFor(FHost.StationInputs());
    ApplyContentSetting(FHost.StationInputs());
    connect(FileTimer, &QTimer::timeout, this, [this] { Guard([this] { FileTimerTimer(); }); });
    connect(SocketRestart, &QTimer::timeout, this, [this] { Guard([this] { SocketRestartTimer(); }); });
    // The wait after a failure is over: the link starts again as the watchdog's restart starts it.
    connect(FReconnect, &TReconnectTimer::AttemptDue, this, [this] { Guard([this] { SocketRestartTimer(); }); });
    FEvents->ClockChanged = [this] { FHost.StationClockChanged(); };
}

TStation::~TStation() {
    // The link goes first: its sockets report to the archive and the events.
    FLink.reset();
}

template <typename F> void TStation::Guard(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        FHost.StationError(e);
    }
}

TDateTime TStation::GpsNow() const {
    return GpsTimeOfUtc(UtcNow(), FHost.CaptureTarget().gpsOffset);
}

// ---- Capture sink

void TStation::RecieveToQue(const QByteArray& S, quintptr connection) {
    const TCaptureTarget in = FHost.CaptureTarget();
    // The instant the chunk is named at, so its hour and its file agree.
    const TDateTime utc = UtcNow();
    const TDateTime gps = GpsTimeOfUtc(utc, in.gpsOffset);
    TDeferredError deferred;
    deferred.Run([&] {
        QueueReceivedChunk(
            S, CaptureFileName(in.folder, in.site, gps), FFields, *FileTimer,
            [this](const TCaptureRun& run, qint64 at, qint64 written) { FArchive->NoteWritten(run, at, written); },
            FlushAfterMs(in.flushAfter));
    });
    FArchive->NoteChunk(FFields.CurrentFilename, gps);
    // The tick the chunk was stamped with: no further clock read per chunk.
    if (!S.isEmpty())
        deferred.Run([this] { FEvents->Data(FFields.LastMessageTick); });
    if (!S.isEmpty() && FLink->Outward())
        FReconnect->DataReceived();
    if (!S.isEmpty() && FInspector)
        deferred.Run([&] { Inspect(S, connection, utc, gps); });
    deferred.Rethrow();
}

void TStation::Inspect(const QByteArray& S, quintptr connection, TDateTime utc, TDateTime gps) {
    if (FInspectionFailed.count(connection))
        return;
    TArrival arrival;
    arrival.utc = utc;
    arrival.gpsMinusUtcSeconds = int(std::lround((gps - utc) * SecondsPerDay));
    arrival.clockSynchronised = FEvents->Clock().state == TClockReading::TState::Synced;
    TContentInspector::TChunkResult result;
    try {
        result = FInspector->Feed(connection, S, FFields.CurrentFilename, arrival);
    } catch (const std::exception& e) {
        FInspectionFailed.insert(connection);
        MainLog(QStringLiteral("?Content inspection off for this connection, capture goes on: ") +
             QString::fromLocal8Bit(e.what()));
        return;
    }
    FEvents->ContentData(S.size(), result.frames, FFields.LastMessageTick);
    if (result.identityChanged) {
        // What earlier runs knew is read once the archive has loaded its state, at the first chunk at the latest.
        if (!FKnownLoaded) {
            FKnownStation = TStationIdentity::FromJson(FArchive->KnownStation());
            FKnownLoaded = true;
        }
        const TStationIdentity known = FEvents->StationSaid(FInspector->Identity(), FKnownStation);
        if (!(known == FKnownStation)) {
            FKnownStation = known;
            FArchive->SetKnownStation(known.ToJson());
        }
    }
}

void TStation::UseInspector(std::unique_ptr<TContentInspector> inspector) {
    FInspector = std::move(inspector);
    FInspectionFailed.clear();
}

void TStation::ConnectionMade(quintptr connection) {
    FArchive->NoteConnection();
    if (!FInspector)
        return;
    // An outward link has one connection at a time: a new one ends the one before, whatever it left unfinished.
    if (FLink->Outward())
        FInspector->EndAllConnections();
    FInspectionFailed.clear();
    FInspector->EndConnection(connection);
}

void TStation::ConnectionEnded(quintptr connection) {
    FInspectionFailed.erase(connection);
    if (FInspector)
        FInspector->EndConnection(connection);
    FlushEnded();
}

// A connection's last bytes are written as it ends, so a crash soon after loses none of them; behind a failed
// write the retries keep their time.
void TStation::FlushEnded() {
    if (Backlog.runs.empty())
        Flush();
}

void TStation::Flush() {
    FlushCycle(FFields, *FileTimer,
               [this](const TCaptureRun& run, qint64 at, qint64 written) { FArchive->NoteWritten(run, at, written); });
}

void TStation::FileTimerTimer() {
    TDeferredError deferred;
    deferred.Run([this] { Flush(); });
    // The first flush after an hour's end that leaves nothing of it queued completes it.
    FArchive->Poll();
    deferred.Rethrow();
}

// ---- The link

std::unique_ptr<TLink> TStation::MakeLink(TLinkType type) const {
    switch (type) {
    case TLinkType::TcpClient:
        return std::make_unique<TClientLink>(FFields, *FileTimer);
    case TLinkType::NtripClient:
        return std::make_unique<TNtripClientLink>(FFields, *FileTimer);
    case TLinkType::SerialPort:
        return std::make_unique<TSerialLink>(FFields);
    case TLinkType::TcpServer:
        break;
    }
    return std::make_unique<TServerLink>(FFields);
}

TLink& TStation::LinkFor(const TStationInputs& in) {
    const TLinkType type = in.LinkType();
    if (FLink && FLinkType == int(type))
        return *FLink;
    std::unique_ptr<TLink> link = MakeLink(type);
    link->OnBytes = [this](const QByteArray& bytes, quintptr connection) { RecieveToQue(bytes, connection); };
    link->OnConnected = [this](quintptr connection) { ConnectionMade(connection); };
    link->OnDisconnected = [this](quintptr connection) { ConnectionEnded(connection); };
    link->OnFailed = [this](const QString& why) { LinkFailed(why); };
    link->OnEscaped = [this](const std::exception& e) { FHost.StationError(e); };
    if (FLink) {
        // What it received up to now is captured, a pending attempt dropped; then it goes once its own events
        // are over (with the station at the latest), and what it still reports is no longer capture.
        FLink->Stop();
        if (FInspector)
            FInspector->EndAllConnections();
        FLink->OnBytes = nullptr;
        FLink->OnConnected = nullptr;
        FLink->OnDisconnected = nullptr;
        FLink->OnFailed = nullptr;
        TLink* old = FLink.release();
        old->setParent(this);
        old->deleteLater();
    }
    FLink = std::move(link);
    FLinkType = int(type);
    return *FLink;
}

TLink& TStation::Current(const TStationInputs& in) {
    return FLink->Active() ? *FLink : LinkFor(in);
}

const TLink& TStation::Shown(const TStationInputs& in, std::unique_ptr<TLink>& idle) const {
    if (FLinkType == int(in.LinkType()))
        return *FLink;
    idle = MakeLink(in.LinkType());
    return *idle;
}

void TStation::StartLink(const TStationInputs& in) {
    LinkFor(in).Start(LinkSettingsOf(in));
}

void TStation::StopLink() {
    FLink->Stop();
    if (FInspector)
        FInspector->EndAllConnections();
}

void TStation::SocketRestartTimer() {
    SocketRestart->stop();
    ++CaptureCounters.reconnects;
    // The restart goes ahead even when its log line cannot be written; that failure is raised after.
    TDeferredError deferred;
    deferred.Run([] { XLog(QStringLiteral("Socket starting via timer...")); });
    deferred.Run([this] {
        const TStationInputs in = FHost.StationInputs();
        Current(in).Start(LinkSettingsOf(in));
    });
    deferred.Rethrow();
}

// Every failure of an outward link while it is meant to run comes here; a wait of the backoff follows where a
// cap applies, else the watchdog's restart.
void TStation::LinkFailed(const QString& why) {
    // The wait is armed even when the flush's log line cannot be written; that failure is raised after.
    TDeferredError deferred;
    deferred.Run([this] { FlushEnded(); });
    const TStationInputs in = FHost.StationInputs();
    if (in.active && FLink->Outward())
        if (const auto cap = FLink->BackoffCap(LinkSettingsOf(in)))
            FReconnect->Failed(why, *cap);
    deferred.Rethrow();
}

void TStation::ActiveClick(const TStationInputs& in) {
    const bool checked = in.active;
    ApplyContentSetting(in);
    // The link starts or stops even when the log file cannot take the line; that failure is raised after.
    TDeferredError deferred;
    // Another instance captures this site into this folder: the link waits, and the status tick retries.
    if (checked && !TakeSiteLock(in, deferred)) {
        deferred.Rethrow();
        return;
    }
    TLink& link = LinkFor(in);
    if (checked) {
        deferred.Run([&] { MainLog(link.StartLine()); });
        if (link.Outward()) {
            // Whatever is still queued (a server stream, say) is written before the queue is emptied.
            deferred.Run([this] { Flush(); });
            QueueReset();
        }
        deferred.Run([&] { StartLink(in); });
        // The events know the settings before the first chunk, which may come before the first status tick.
        deferred.Run([&] { TickEvents(in); });
    } else {
        deferred.Run([&] { MainLog(link.StopLine()); });
        SocketRestart->stop();
        deferred.Run([this] { StopLink(); });
        FReconnect->Cancel();
        deferred.Run([this] { ReleaseSiteLock(); });
    }
    deferred.Rethrow();
}

void TStation::TypeChange(const TStationInputs& in) {
    if (FLinkType == int(in.LinkType()))
        return;
    // The link of the type selected before must not go on feeding the queue unseen.
    TDeferredError deferred;
    SocketRestart->stop();
    if (FLink->Active())
        deferred.Run([this] { MainLog(FLink->StopLine()); });
    deferred.Run([this] { StopLink(); });
    LinkFor(in);
    deferred.Rethrow();
}

void TStation::RestartLink(const TStationInputs& in) {
    if (!Capturing(in))
        return;
    TDeferredError deferred;
    SocketRestart->stop();
    FReconnect->Cancel();
    deferred.Run([] { MainLog(QStringLiteral(" Reload restarts the link")); });
    if (FLink->Active())
        deferred.Run([this] { MainLog(FLink->StopLine()); });
    // What the link received up to now is queued as it stops; the queue is left as it is.
    deferred.Run([this] { StopLink(); });
    TLink& link = LinkFor(in);
    deferred.Run([&] { MainLog(link.StartLine()); });
    deferred.Run([&] { StartLink(in); });
    deferred.Rethrow();
}

// ---- Status tick

void TStation::Watch(const TStationInputs& in, double latency) {
    TLink& link = Current(in);
    // Waiting for another instance to let go of the site is not running: no watchdog restart either.
    const bool running = Capturing(in);
    const double timeout = in.TimeoutSeconds();
    if (link.Outward()) {
        // A pending wait of the backoff is not cut short, or its cap would mean nothing.
        if (!ClientWatchdogDue(running, latency, timeout) || FReconnect->Pending())
            return;
        // The restart must happen even when its log line cannot reach the log file.
        TDeferredError deferred;
        deferred.Run([&] { MainLog(ClientWatchdogMessage(latency)); });
        ++FFields.RestartCount;
        deferred.Run([this] { StopLink(); });
        StampLastMessage(FFields);
        RestartTimer(*SocketRestart, SocketRestartMs);
        deferred.Rethrow();
    } else {
        TDeferredError deferred;
        deferred.Run([&] { link.Tick(LinkSettingsOf(in), running, timeout); });
        const double previous = static_cast<double>(PreviousLatency);
        const TServerGap gap = ServerWatchdog(latency, timeout);
        if (gap != TServerGap::None)
            deferred.Run([&] { MainLog(ServerGapMessage(gap, latency, previous)); });
        deferred.Rethrow();
    }
}

void TStation::PollArchive() {
    FArchive->Poll();
}

TStatusTickInputs TStation::TickPlan(const TStationInputs& in, TTick now) const {
    TStatusTickInputs plan;
    plan.serverMode = !FLink->Outward();
    plan.running = Capturing(in);
    plan.watchdogWaits = FReconnect->Pending();
    plan.retrying = !FLockRefusedFor.isEmpty() || (in.active && FSiteLock.Failed()) ||
                    (plan.serverMode && in.active && !FLink->Active());
    plan.latency = LatencySeconds(FFields, now);
    plan.previousLatency = static_cast<double>(PreviousLatency);
    plan.timeout = in.TimeoutSeconds();
    plan.archiveDueSeconds = FArchive->SecondsToNextPoll();
    plan.outageDueSeconds = FEvents->SecondsToNextOutage();
    return plan;
}

QString TStation::LinkText(const TStationInputs& in) const {
    std::unique_ptr<TLink> idle;
    return Shown(in, idle).PanelText(LinkSettingsOf(in));
}

void TStation::TickEvents(const TStationInputs& in) {
    TEventInputs events;
    events.site = NormalizeSite(in.site);
    // Waiting for another instance's lock is not capturing: that station has no outage of its own.
    events.capturing = Capturing(in);
    events.outageAfterSeconds = in.events.OutageAfterSeconds(in.TimeoutSeconds());
    events.minFreeBytes = in.archive.MinFreeMB() * TFreeSpaceRule::MiB;
    events.folder = in.folder;
    events.command = in.events.onEvent;
    ApplyContentSetting(in);
    events.contentEnabled = bool(FInspector);
    events.corruptedAfterSeconds = in.content.CorruptedAfterSeconds();
    events.arpToleranceM = in.content.ArpToleranceM();
    events.expectTypes = in.content.ExpectTypes();
    FEvents->Tick(events);
}

// ---- Site lock

bool TStation::TakeSiteLock(const TStationInputs& in, TDeferredError& deferred) {
    const QString file = TSiteLock::FileNameFor(in.folder, in.site);
    const QString site = NormalizeSite(in.site);
    const bool waiting = !FLockRefusedFor.isEmpty();
    // Said on standard error too: an unattended instance that does not capture must be noticed.
    const auto tell = [&](const QString& message) {
        std::fprintf(stderr, "vantrel: %s\n", message.toLocal8Bit().constData());
        deferred.Run([&] { MainLog(message); });
    };
    switch (FSiteLock.Acquire(file)) {
    case TSiteLock::TStatus::TakenByOther:
        FLockRetry.start();
        if (FLockRefusedFor != file) { // once per outage, not at every retry
            FLockRefusedFor = file;
            tell(SiteLockRefusal(site, file, FSiteLock.OwnerPid(), LockRetrySeconds(in)));
        }
        return false;
    case TSiteLock::TStatus::NoFolder:
    case TSiteLock::TStatus::Unavailable:
        // Nobody holds it, so there is nothing to wait for: capture goes on (the writer holds what it cannot write),
        // and the status tick tries again, so the site is locked as soon as its folder exists.
        FLockRefusedFor.clear();
        if (FLockFailureSaid != FSiteLock.ErrorText()) { // once per cause, not at every retry
            FLockFailureSaid = FSiteLock.ErrorText();
            tell(SiteLockUnavailable(site, file, FSiteLock.ErrorText(),
                                     FSiteLock.Status() == TSiteLock::TStatus::NoFolder));
        }
        return true;
    case TSiteLock::TStatus::Held:
    case TSiteLock::TStatus::Released:
        break;
    }
    FLockRefusedFor.clear();
    if (waiting)
        deferred.Run([&] { MainLog(SiteLockTakeOver(site, file)); });
    else if (!std::exchange(FLockFailureSaid, QString()).isEmpty()) {
        deferred.Run([&] { MainLog(SiteLockTakenLate(site, file)); });
        // What was held while the folder was missing is written now, under the lock, not at the lazy retry.
        RestartTimer(*FileTimer, 2);
    }
    return true;
}

void TStation::ReleaseSiteLock() {
    FLockRefusedFor.clear();
    FLockFailureSaid.clear();
    TDeferredError deferred;
    // What is queued for this site's files is written while the lock still keeps a second writer out, and
    // before the hours open in the archive are closed.
    if (FSiteLock.Held() || FArchive->Tracking())
        deferred.Run([this] { Flush(); });
    deferred.Run([this] { RenewArchive(); });
    FSiteLock.Release();
    deferred.Rethrow();
}

void TStation::CheckSiteLock(const TStationInputs& in) {
    if (!in.active)
        return;
    if (!FLockRefusedFor.isEmpty()) {
        if (FLockRetry.hasExpired(static_cast<qint64>(LockRetrySeconds(in) * 1000)))
            ActiveClick(in); // starts the link once the lock is taken
        return;
    }
    // Captured chunks are named from the site and folder as they are now: the lock follows them.
    const QString file = TSiteLock::FileNameFor(in.folder, in.site);
    // A lock not taken at the start (no folder yet) is tried again at every tick, the folder made if it can be.
    const bool retry = FSiteLock.Failed() && file == FSiteLock.FileName();
    if (!retry && file == FSiteLock.FileName() && (FSiteLock.InPlace() || !FSiteLock.Held()))
        return;
    TDeferredError deferred;
    if (!retry)
        deferred.Run([this] { ReleaseSiteLock(); });
    if (!TakeSiteLock(in, deferred)) {
        // Stopped and started as the box would be; the start finds the lock taken, already said, and waits.
        const QString refused = FLockRefusedFor;
        TStationInputs off = in;
        off.active = false;
        deferred.Run([&] { ActiveClick(off); });
        FLockRefusedFor = refused;
        deferred.Run([&] { ActiveClick(in); });
        FHost.StationTickSoon();
    }
    deferred.Rethrow();
}

// ---- Archive

// The archive works for the instance that captures the site: when capture stops it closes its open hours
// (as partial) and finishes them on its worker, and a fresh one takes the site up again with the next start.
// At exit nothing is handed on: the archive records what it can within moments and leaves the rest.
void TStation::RenewArchive() {
    if (FShuttingDown && FArchive) {
        FArchive->Shutdown();
        return;
    }
    std::unique_ptr<THourArchive> old = std::move(FArchive);
    THourArchive::TEnvironment environment{[this] { return GpsNow(); }, [this] { return ArchiveInputs(); }, {}, {},
                                           FWorker};
    environment.content = [this](const QString& file, double covered) { return HourContent(file, covered); };
    FArchive = std::make_unique<THourArchive>(std::move(environment));
    FArchive->SetHookFailed([this](const QString& message, bool givenUp) { FEvents->HookFailed(message, givenUp); });
    connect(FArchive.get(), &THourArchive::PollWanted, this, [this] { FHost.StationTickSoon(); });
    if (old)
        FArchive->Follow(std::move(old));
}

QJsonObject TStation::HourContent(const QString& file, double covered) {
    if (!FInspector)
        return {};
    const QJsonObject content = FInspector->TakeHour(file, covered);
    const bool data = content.value(QStringLiteral("unframed_bytes")).toInteger() > 0 ||
                      content.contains(QStringLiteral("rtcm3")) || content.contains(QStringLiteral("ubx")) ||
                      content.contains(QStringLiteral("nmea"));
    if (data) {
        const QString name = QFileInfo(file).fileName();
        if (const qint64 hour = HourOfCaptureName(name, SiteOf(name)); hour >= 0)
            FEvents->HourContent(hour, content);
    }
    return content;
}

void TStation::ApplyContentSetting(const TStationInputs& in) {
    const bool wanted = in.content.Enabled();
    if (wanted == bool(FInspector))
        return;
    if (!wanted) {
        // Nothing of it is reported any more; hours in progress get no content.
        FInspector.reset();
        FInspectionFailed.clear();
        return;
    }
    FInspector = std::make_unique<TContentInspector>();
}

TArchiveInputs TStation::ArchiveInputs() const {
    const TStationInputs in = FHost.StationInputs();
    TArchiveInputs archive;
    archive.outPath = in.folder;
    archive.siteText = in.site;
    archive.gpsOffsetSeconds = GpsTimeOfUtc(0, in.gpsOffset) * SecondsPerDay;
    // An instance waiting for another one's site lock captures nothing and must leave its files alone.
    archive.capturing = Capturing(in);
    archive.options = in.archive;
    archive.homeFolder = in.homeFolder;
    return archive;
}

// ---- Shut-down

void TStation::BeginShutdown() {
    FShuttingDown = true;
    SocketRestart->stop();
}

void TStation::Finish(TDeferredError& deferred) {
    // Every chunk already received reaches its file before the program ends.
    deferred.Run([this] { Flush(); });
    // Then the open hours are complete, the current one as partial.
    deferred.Run([this] { FArchive->Shutdown(); });
    // An event command still running is not waited for.
    deferred.Run([this] { FEvents->Shutdown(); });
    // A clean stop leaves no status behind; the host takes a station without files for one not running.
    if (FStatusDir)
        FStatusDir->Remove();
    FileTimer->stop();
}
