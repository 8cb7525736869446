#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// Generous bounds: the sanitizer build starts slowly on a loaded machine, and no test measures speed.
constexpr int StartWaitMs = 30000;
constexpr int EventWaitMs = 15000;
constexpr int ExitWaitMs = 30000;

// Polls `condition` on the event loop until it holds or `ms` have passed.
bool WaitUntil(const std::function<bool()>& condition, int ms = EventWaitMs);

// The whole file, or empty when it cannot be read.
QByteArray ReadWholeFile(const QString& path);

// Sections and keys of an INI file, both in lower case, values as written.
using IniContents = QMap<QString, QMap<QString, QString>>;
IniContents ReadIni(const QString& path);

// The built program as a separate, headless process with a private home, so no run touches the user's
// settings or another run's. Log lines are read from standard output and from the site log file.
class VantrelProcess {
public:
    VantrelProcess();
    ~VantrelProcess(); // a program still running is killed
    VantrelProcess(const VantrelProcess&) = delete;
    VantrelProcess& operator=(const VantrelProcess&) = delete;

    QString Home() const;
    QString SettingsPath() const;  // where the program keeps the settings of every site
    QString CaptureFolder() const; // a folder for "-d", with its trailing separator; not created
    QString DataHome() const;      // XDG_DATA_HOME of the program

    void SetEnvironment(const QString& name, const QString& value);
    void UnsetEnvironment(const QString& name);
    // The program is started through `program` with `arguments`, followed by its own path and arguments (the
    // launcher must exec it, so the process and its signals stay the program's).
    void SetLauncher(const QString& program, const QStringList& arguments);
    // The wall clock of the program starts at `startUtc` (seconds since the epoch) and runs `speed` times
    // as fast; monotonic time, and so every timer, is left alone.
    void FakeWallClock(qint64 startUtc, int speed);
    // The program's wall clock is now plus the offset that clockFile holds ("+N" or "-N" seconds), read afresh at
    // every reading, so a test moves it while the program runs.
    void FakeWallClockFromFile(const QString& clockFile);

    // A path as the program sees it, also when a launcher gave it a private mount namespace.
    QString SeenByProgram(const QString& path) const;

    // Starts the program with "--headless" (unless `headless` is false) and `arguments`; "-d" and "-s" among
    // them tell where its log file is.
    bool Start(const QStringList& arguments, bool headless = true);
    // Picks a free loopback port, starts in server mode on it with "-p", and makes sure the listener there is the
    // program's (a probe connection must show in its log), trying other ports on a clash. Returns the port or 0.
    quint16 StartServer(const QStringList& arguments);
    // True once the start of this run is complete: the log file shows its start marker (with "+l"), or else
    // the settings of the first activation are saved.
    bool WaitForStartup(int ms = StartWaitMs);

    bool Running() const;
    qint64 Pid() const;
    void Signal(int signal);
    bool WaitForExit(int ms = ExitWaitMs);
    bool ExitedNormally() const; // ended by itself, not by a signal
    int ExitCode() const;

    QString Stdout();
    QByteArray StdoutBytes(); // as written, for output that is not text
    QString Stderr();
    QString LogFilePath() const;
    QString LogFileText() const;
    // Standard output and the site log file together, for lines that reach both once headless output exists.
    QString LogText();
    bool WaitForLog(const QString& text, int ms = EventWaitMs);
    bool WaitForStdout(const QString& text, int ms = EventWaitMs);
    int CountInLog(const QString& text);

    // A sanitizer's report on standard error, or empty.
    QString SanitizerReport();
    // What a failed expectation should show about the program.
    QString Describe();

private:
    void PreloadFakeClock();
    void Collect();

    QTemporaryDir FHome;
    QProcessEnvironment FEnv;
    QString FLauncher;
    QStringList FLauncherArguments;
    std::unique_ptr<QProcess> FProcess;
    QByteArray FStdout;
    QByteArray FStderr;
    QString FLogFile;
    bool FLogFileOn = false;
    int FStartMarkersBefore = 0;
};
