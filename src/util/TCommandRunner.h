#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <utility>

class QProcess;
class QSocketNotifier;
class QTimer;

// One command for the shell's -c.
struct TCommand {
    QString shell = QStringLiteral("/bin/sh");
    QString text;
    // Added to the program's environment, from which its own VANTREL_ variables (a caster's password among them)
    // are left out.
    QList<std::pair<QString, QString>> environment;
    QString folder; // working folder, when it is one
    int limitMs = 60 * 1000;
    qsizetype outputKept = 4096; // the last bytes of output kept for the log
};

// How a command ended.
struct TCommandOutcome {
    bool timedOut = false;
    QString startError;
    bool crashed = false;
    int exitCode = 0;
    int limitMs = 0;
    QByteArray output;      // the last bytes of its standard output and error together
    qint64 outputBytes = 0; // all it wrote there, kept or not

    bool Ok() const { return !timedOut && startError.isEmpty() && !crashed && exitCode == 0; }
    // "exited with code 3", "ran longer than 5 seconds and was ended", ...
    QString Text() const;
    // The last `count` non-empty lines of output, each cut to `lineKept` characters, each after "\r\n  | ".
    QString LogTail(int count, int lineKept) const;
};

// Starts commands through the shell, never waiting for one. Each runs in a process group of its own, which is ended
// with the command: past its limit, or when its shell has ended, the whole group gets SIGTERM and, a grace later,
// SIGKILL, whatever its shell did meanwhile; at exit whatever is left of any group is killed.
class TCommandRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultGraceMs = 5000;
    using TDone = std::function<void(const TCommandOutcome& outcome)>;

    explicit TCommandRunner(QObject* parent = nullptr);
    ~TCommandRunner() override;

    void SetGraceMs(int ms) { FGraceMs = ms; }
    // `done` is called once the shell has ended or could not start, from the event loop, never from within Start.
    void Start(const TCommand& command, TDone done);
    int RunningCount() const { return static_cast<int>(FRuns.size()); }
    // Kills every group still known, its shell running or not; no `done` is called any more.
    void Shutdown();

private:
    struct TRun {
        QProcess* process = nullptr;
        QTimer* limit = nullptr;
        QSocketNotifier* notifier = nullptr;
        QTimer* resume = nullptr;
        int fd = -1;
        qint64 group = 0;
        int limitMs = 0;
        qsizetype kept = 0;
        QByteArray tail;
        qint64 bytes = 0;
        bool timedOut = false;
        QString startError;
        TDone done;
    };
    void Limit(quint64 id);
    void Read(quint64 id);
    void Drain(TRun& run, qint64 most);
    void Keep(TRun& run, const char* data, qint64 size);
    void Ended(quint64 id, int exitCode, bool crashed);
    void Release(TRun& run);
    void EndGroup(qint64 group);

    int FGraceMs = DefaultGraceMs;
    quint64 FNextId = 1;
    std::map<quint64, TRun> FRuns;
    std::map<qint64, QTimer*> FEnding; // groups told to end, each with its grace
    QByteArray FBuffer;
};
