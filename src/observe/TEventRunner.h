#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "TCommandRunner.h"
#include "TDateTime.h"

enum class TEventKind {
    BeginOutage,
    EndOutage,
    HookFailed,
    DiskLow,
    ClockUnsynced,
    ClockSynced,
    BeginCorrupted,
    EndCorrupted,
    StationChanged,
    TypesMissing
};

// VANTREL_EVENT's value: "begin_outage", "end_outage", ...
QString EventKindName(TEventKind kind);

struct TStationEvent {
    TEventKind kind = TEventKind::BeginOutage;
    QString site;
    TDateTime utc = 0;
    QString detail;
};

// Runs the event command through /bin/sh -c, never waiting for it. The event reaches the command only through its
// environment (VANTREL_EVENT, VANTREL_SITE, VANTREL_TIME, VANTREL_DETAIL), never through the command's text, and
// the program's own VANTREL_ variables (a caster's password among them) are not passed on. At most one command
// per kind runs; an event of a kind whose command still runs waits for it, and a later one of that kind takes
// its place (the one so skipped is logged). A failure is logged, never retried; a command running past the limit
// is ended with its whole process group.
class TEventRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 60 * 1000;
    static constexpr int GraceMs = TCommandRunner::DefaultGraceMs;
    static constexpr int OutputKept = 4096;
    static constexpr int OutputLines = 5;

    explicit TEventRunner(QObject* parent = nullptr);
    ~TEventRunner() override;

    void SetCommand(const QString& command) { FCommand = command; }
    QString Command() const { return FCommand; }
    void SetTimeoutMs(int ms) { FTimeoutMs = ms; }
    // Tests point this at a program that cannot start.
    void SetShell(const QString& shell) { FShell = shell; }

    // Without a command the event is only logged by its caller.
    void Raise(const TStationEvent& event);
    int RunningCount() const { return static_cast<int>(FRunning.size()); }
    bool Waiting(TEventKind kind) const { return FWaiting.count(kind) > 0; }
    // Ends every running command and drops those waiting, each said in the log; nothing is waited for.
    void Shutdown();

    // Each finished command: its kind and whether it succeeded. For tests and counters.
    std::function<void(TEventKind kind, bool ok)> Finished;

private:
    void Start(const TStationEvent& event);
    void Ended(TEventKind kind, const TCommandOutcome& outcome);

    QString FCommand;
    QString FShell = QStringLiteral("/bin/sh");
    int FTimeoutMs = DefaultTimeoutMs;
    std::map<TEventKind, TStationEvent> FRunning;
    std::map<TEventKind, TStationEvent> FWaiting;
    bool FShuttingDown = false;
    TCommandRunner FCommands;
};
