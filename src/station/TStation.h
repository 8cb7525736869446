#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <set>

#include "StatusTickPlan.h"
#include "TLiveContent.h"
#include "TSiteLock.h"
#include "TStationInputs.h"
#include "TStationSnapshot.h"
#include "TVantrelFields.h"
#include "uClock.h"
#include "uErrors.h"

class QTimer;
class TContentInspector;
class TFileWorker;
class THourArchive;
class TLink;
class TLogTail;
class TMetricsFile;
class TStatusDir;
class TObserveServer;
class TReconnectTimer;
class TStationEvents;
struct TArchiveInputs;
struct TLinkSettings;

// What a station needs of whoever keeps its settings and shows its state (the window). Log lines and status
// notes go through the program's log receiver, as everywhere.
class TStationHost {
public:
    virtual ~TStationHost() = default;
    // The settings as they are now.
    virtual TStationInputs StationInputs() const = 0;
    // The part of them that names each received chunk; a host may read it more cheaply than all of them.
    virtual TCaptureTarget CaptureTarget() const {
        const TStationInputs in = StationInputs();
        return {in.folder, in.site, in.gpsOffset, in.flushAfter};
    }
    // An error that no handler of the station caught.
    virtual void StationError(const std::exception& e) = 0;
    // Something the sleeping status tick is timed by changed.
    virtual void StationTickSoon() {}
    // The clock's synchronisation state changed, or was read the first time.
    virtual void StationClockChanged() {}
    // The latest log lines, for the observers.
    virtual const TLogTail* StationLogTail() const { return nullptr; }
};

// One capturing site: its active link, the capture sink (receive, queue, flush), the site lock, the hours'
// archive, the events and the observers. It never asks which kind of link it holds.
class TStation : public QObject {
public:
    // fields: the run-time state the window shares (counts, start times, the current file), kept by it. worker:
    // the thread of the program's file-only work, which outlives the station; none: the archive makes its own.
    TStation(TStationHost& host, TVantrelFields& fields, TFileWorker* worker = nullptr, QObject* parent = nullptr);
    ~TStation() override;

    // Capture sink: one received chunk, named at once, queued, its flush scheduled; the archive, the events and
    // the backoff hear of it here, and the inspector reads it once it is queued. `connection`: the link's name of
    // the connection it came from.
    void RecieveToQue(const QByteArray& S, quintptr connection = 0);
    // The flush timer's tick.
    void FileTimerTimer();

    // The Active box changed, or was set again: the link of the type selected starts or stops.
    void ActiveClick(const TStationInputs& in);
    // The type list changed: the link of another type stops and gives way to one of the type now selected.
    void TypeChange(const TStationInputs& in);
    // The link's settings changed while the station runs: only the link stops and starts again with them (of
    // another type if that changed). The queue, the site lock, the hour's archive and inspection go on, so no byte
    // is dropped and no hour split. A station not capturing takes them at its next start.
    void RestartLink(const TStationInputs& in);
    // The watchdog's restart of an outward link.
    void SocketRestartTimer();

    // One status tick's work beside the panel: the watchdog (restart, or the server's gaps and listen retries),
    // the site lock, the archive and the events.
    void Watch(const TStationInputs& in, double latency);
    void CheckSiteLock(const TStationInputs& in);
    void PollArchive();
    void TickEvents(const TStationInputs& in);

    // Capturing: on, and the site is not another instance's.
    bool Capturing(const TStationInputs& in) const { return in.active && FLockRefusedFor.isEmpty(); }
    // The status plan's inputs but for whether the panel is seen.
    TStatusTickInputs TickPlan(const TStationInputs& in, TTick now) const;
    // The link's line of the panel.
    QString LinkText(const TStationInputs& in) const;

    // What the observers report, made when one of them asks.
    TStationSnapshot Snapshot() const;
    // Its content part alone, cheaply: the window shows it at every status tick.
    TLiveContent LiveContent() const;
    // Starts, moves or stops the endpoint and the metrics file to match the settings; a port that cannot be
    // bound is logged and capture goes on. Once started, a change of their settings is applied at once.
    void StartObservers(const TStationInputs& in);
    void ObserverSettingChanged();
    // Inspection follows its setting: made when it is turned on, dropped with all it knew when turned off.
    void ApplyContentSetting(const TStationInputs& in);

    // Closing down: what is received is written, the open hours completed (the current one as partial), and
    // running event commands ended. The link was stopped before, by the Active box.
    void BeginShutdown();
    void Finish(TDeferredError& deferred);

    // Tests hand in an inspector that fails.
    void UseInspector(std::unique_ptr<TContentInspector> inspector);

    // The link held: of the type selected at the last switch of the Active box or the type list.
    TLink& Link() const { return *FLink; }
    THourArchive& Archive() const { return *FArchive; }
    TStationEvents& Events() const { return *FEvents; }
    TObserveServer* ObserveServer() const { return FObserveServer; }
    TReconnectTimer* Reconnect() const { return FReconnect; }

    QTimer* const FileTimer;
    QTimer* const SocketRestart;

private:
    // The link of the type selected, made when the type changed; a link of another type is stopped first.
    TLink& LinkFor(const TStationInputs& in);
    std::unique_ptr<TLink> MakeLink(TLinkType type) const;
    // The link to watch and restart: the one held while it is active, else (it has nothing to lose) one of the
    // type selected, which the command line may have set without the change handler.
    TLink& Current(const TStationInputs& in);
    // The link held when it is of the type selected, else an idle one of that type, made into idle: a look at
    // the station never changes its link.
    const TLink& Shown(const TStationInputs& in, std::unique_ptr<TLink>& idle) const;
    void StartLink(const TStationInputs& in);
    void StopLink();
    void LinkFailed(const QString& why);
    void Flush();
    void FlushEnded();
    // Reads a queued chunk, named at utc and gps; whatever goes wrong in it turns inspection off for its
    // connection, never capture.
    void Inspect(const QByteArray& S, quintptr connection, TDateTime utc, TDateTime gps);
    void ConnectionMade(quintptr connection);
    // A completed hour's content for its record, taken from the inspector; an hour with data is checked for the
    // types expected.
    QJsonObject HourContent(const QString& file, double covered);
    void ConnectionEnded(quintptr connection);
    bool TakeSiteLock(const TStationInputs& in, TDeferredError& deferred);
    void ReleaseSiteLock();
    void RenewArchive();
    TArchiveInputs ArchiveInputs() const;
    TDateTime GpsNow() const;
    template <typename F> void Guard(F&& fn);
    // What a link is started and described with.
    static TLinkSettings LinkSettingsOf(const TStationInputs& in);

    TStationHost& FHost;
    TVantrelFields& FFields;
    TFileWorker* const FWorker;
    std::unique_ptr<TLink> FLink; // never null
    int FLinkType = -1;
    TReconnectTimer* FReconnect;
    std::unique_ptr<THourArchive> FArchive;
    std::unique_ptr<TStationEvents> FEvents;
    bool FShuttingDown = false;

    std::unique_ptr<TContentInspector> FInspector; // none while inspection is off
    std::set<quintptr> FInspectionFailed;          // connections whose inspection an error turned off
    TStationIdentity FKnownStation;                // what the stream said of itself, also in runs before
    bool FKnownLoaded = false;                     // FKnownStation holds what the site's state kept

    TSiteLock FSiteLock;
    QString FLockRefusedFor;  // the lock file another instance held at the last try; empty when not waiting
    QElapsedTimer FLockRetry; // since that try
    QString FLockFailureSaid; // why the lock could not be taken, as last logged; empty once it is held

    TObserveServer* FObserveServer = nullptr;
    TMetricsFile* FMetricsFile = nullptr;
    bool FObserversStarted = false;
    QString FObservedListen; // the HttpListen and MetricsFile in effect
    QString FObservedFile;
    TStatusDir* FStatusDir = nullptr;
    QString FObservedStatusDir;
};
