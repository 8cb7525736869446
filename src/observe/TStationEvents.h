#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "TClockWatch.h"
#include "TCorruptionRule.h"
#include "TEventRunner.h"
#include "TFreeSpaceRule.h"
#include "TOutageRule.h"
#include "TStationSnapshot.h"

// What the window hands the events at each status tick.
struct TEventInputs {
    QString site;
    bool capturing = false;        // the Active box is on and the site is ours
    double outageAfterSeconds = 0; // <= 0: outages are not looked for
    qint64 minFreeBytes = 0;       // <= 0: no floor
    QString folder;                // the output folder
    QString command;               // the event command; empty: none
    // The stream's content; nothing of it is looked at while inspection is off.
    bool contentEnabled = false;
    double corruptedAfterSeconds = 0; // <= 0: corruption is not looked for
    double arpToleranceM = 0;         // a move of the ARP by more than this is a change of the station
    QStringList expectTypes;          // "1005", "02-15", "GNGGA": each hour with data should carry them all
};

// A station's events: outages of its stream, an hour whose hook finally failed, free space under the floor, the
// clock losing or regaining synchronisation; from the stream's content, a stream without valid frames, a station
// that says it changed, an hour without an expected message type. Each is logged and handed to the event command. The
// checks run on the status tick and on data arrival; the clock is read at the first tick and every ten minutes, the
// free space at most once a minute.
class TStationEvents : public QObject {
    Q_OBJECT
public:
    static constexpr double FreeSpaceCheckSeconds = 60;
    static constexpr double StationChangeQuietSeconds = 60;

    struct TEnvironment {
        std::function<void(const QString&)> log;                // default: the main log
        TClockProbe clockProbe;                                 // default: the kernel's
        std::function<qint64(const QString& folder)> freeBytes; // default: the file system's; < 0 unknown
    };

    explicit TStationEvents(TEnvironment environment = {}, QObject* parent = nullptr);

    // A received chunk, at the tick it was stamped with. Cheap unless it ends an outage.
    void Data(TTick at) {
        if (FOutage.InOutage())
            OutageEnded(FOutage.Data(at));
        else
            FOutage.Data(at);
    }
    // An inspected chunk and the valid frames found in it; may begin or end a corruption.
    void ContentData(qint64 bytes, qint64 frames, TTick at);
    void Tick(const TEventInputs& in);
    // What the stream said of its station, against the identity known from before: one event per field it
    // changed. Returns the identity to keep, the said fields over the known ones.
    TStationIdentity StationSaid(const TStationIdentity& said, const TStationIdentity& known);
    // A completed hour with data, with its record's content object: the expected types it lacks are an event.
    void HourContent(qint64 gpsHour, const QJsonObject& content);
    // A hook run failed; `givenUp`: it will not be tried again, the hour is lost to it.
    void HookFailed(const QString& message, bool givenUp);
    // Ends the running event commands: the program ends.
    void Shutdown();

    void AddTo(TStationSnapshot& snapshot) const;
    // Seconds until the next tick may begin an outage, by the inputs of the last tick; negative: none due.
    double SecondsToNextOutage() const { return FOutage.SecondsToBegin(TickNow(), FInputs.outageAfterSeconds); }
    const TClockReading& Clock() const { return FClock.Last(); }
    bool ClockRead() const { return FClock.Read(); }
    TEventRunner& Runner() { return FRunner; }

    // The clock's state changed (or was read the first time): for the window's status bar.
    std::function<void()> ClockChanged;

private:
    void OutageEnded(const std::optional<TOutageRule::TEnd>& end);
    void CorruptionBegun(const std::optional<TCorruptionRule::TBegin>& begin);
    void CorruptionEnded(const std::optional<TCorruptionRule::TEnd>& end);
    void CheckCorruption(TTick now);
    void StationChanged(const QString& detail);
    // The changes held back by the quiet time, once it is over: one event says how many and the latest.
    void HeldStationChanges(TTick now);
    void CheckFreeSpace(TTick now);
    void CheckClock(TTick now);
    void Raise(TEventKind kind, const QString& detail);
    void Say(const QString& line);
    QString UtcAt(TTick tick, TTick now) const;

    TEnvironment FEnv;
    TEventInputs FInputs;
    TOutageRule FOutage;
    TCorruptionRule FCorruption;
    TFreeSpaceRule FFreeSpace;
    TClockWatch FClock;
    TEventRunner FRunner;
    // The wall-clock time the outage began at, as its begin said it: its end names the same moment, whatever the
    // clock did meanwhile.
    QString FOutageSince;
    QString FCorruptedSince; // of the last valid frame, kept the same way
    // A stream that keeps changing (a mountpoint relaying two stations in turn) is said at most once a quiet time.
    bool FStationChangeSaid = false;
    TTick FStationChangeAt = 0;
    qint64 FChangesHeld = 0;
    QString FLatestHeld;
    qint64 FHookFailures = 0;
    qint64 FFreeBytes = -1;
    bool FFreeChecked = false;
    TTick FFreeCheckedAt = 0;
};
