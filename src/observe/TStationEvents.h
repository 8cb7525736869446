#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "TClockWatch.h"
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
};

// A station's events: outages of its stream, an hour whose hook finally failed, free space under the floor, the
// clock losing or regaining synchronisation. Each is logged and handed to the event command. The checks run on
// the status tick and on data arrival; the clock is read at the first tick and every ten minutes, the free space
// at most once a minute.
class TStationEvents : public QObject {
    Q_OBJECT
public:
    static constexpr double FreeSpaceCheckSeconds = 60;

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
    void Tick(const TEventInputs& in);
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
    void CheckFreeSpace(TTick now);
    void CheckClock(TTick now);
    void Raise(TEventKind kind, const QString& detail);
    void Say(const QString& line);
    QString UtcAt(TTick tick, TTick now) const;

    TEnvironment FEnv;
    TEventInputs FInputs;
    TOutageRule FOutage;
    TFreeSpaceRule FFreeSpace;
    TClockWatch FClock;
    TEventRunner FRunner;
    // The wall-clock time the outage began at, as its begin said it: its end names the same moment, whatever the
    // clock did meanwhile.
    QString FOutageSince;
    qint64 FHookFailures = 0;
    qint64 FFreeBytes = -1;
    bool FFreeChecked = false;
    TTick FFreeCheckedAt = 0;
};
