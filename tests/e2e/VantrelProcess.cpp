#include "VantrelProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/types.h>

#include "E2ePeers.h"

namespace {
const QString StartMarker = QStringLiteral("-----Vantrel");

// The value after `option` in `arguments`, as the program would take it; empty when absent.
QString ValueOf(const QStringList& arguments, const QString& option, bool* found = nullptr) {
    QString value;
    bool seen = false;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == option) {
            seen = true;
            value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
            ++i;
        }
    }
    if (found)
        *found = seen;
    return value;
}

// The site as the program files it: lower case, only its site characters, four of them, padded with "_".
QString SiteName(const QString& text) {
    QString site;
    for (const QChar ch : text.toLower())
        if (site.size() < 4 && QStringLiteral("0123456789_-abcdefghijklmnopqrstuvwxyz").contains(ch))
            site += ch;
    return site.leftJustified(4, QLatin1Char('_'));
}

// Whether the last of "+l" / "-l" switches the log file on.
bool LogFileSwitchedOn(const QStringList& arguments) {
    bool on = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("+l"))
            on = true;
        else if (argument == QLatin1String("-l"))
            on = false;
    }
    return on;
}

// The arguments with each options file's lines where it is named, for finding "-d", "-s" and "+l"; the tests'
// files put no blanks in their values.
QStringList WithOptionsFiles(const QStringList& arguments) {
    QStringList all;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--options-file") || i + 1 == arguments.size()) {
            all << arguments[i];
            continue;
        }
        for (const QString& line : QString::fromUtf8(ReadWholeFile(arguments[++i])).split(QLatin1Char('\n')))
            if (!line.trimmed().startsWith(QLatin1Char('#')))
                all << line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return all;
}
} // namespace

bool WaitUntil(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

IniContents ReadIni(const QString& path) {
    IniContents contents;
    QString section;
    const QString text = QString::fromUtf8(ReadWholeFile(path));
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).toLower();
            contents[section];
        } else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0) {
            contents[section][line.left(eq).trimmed().toLower()] = line.mid(eq + 1);
        }
    }
    return contents;
}

VantrelProcess::VantrelProcess() : FEnv(QProcessEnvironment::systemEnvironment()) {
    const QString home = FHome.path();
    QDir(home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    FEnv.insert(QStringLiteral("HOME"), home);
    FEnv.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    FEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    FEnv.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    FEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    FEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Log lines carry dates in the system's format: one fixed locale, so tests can read them.
    FEnv.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    FEnv.remove(QStringLiteral("LANG"));
    FEnv.remove(QStringLiteral("LANGUAGE"));
    FEnv.remove(QStringLiteral("DISPLAY"));
    FEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
}

VantrelProcess::~VantrelProcess() {
    if (Running()) {
        FProcess->kill();
        FProcess->waitForFinished(ExitWaitMs);
    }
}

QString VantrelProcess::Home() const {
    return FHome.path();
}

QString VantrelProcess::DataHome() const {
    return FEnv.value(QStringLiteral("XDG_DATA_HOME"));
}

QString VantrelProcess::SettingsPath() const {
    return DataHome() + QStringLiteral("/Meldrin/Orvane/Orvane.ini");
}

QString VantrelProcess::CaptureFolder() const {
    return Home() + QStringLiteral("/cap/");
}

void VantrelProcess::SetEnvironment(const QString& name, const QString& value) {
    FEnv.insert(name, value);
}

void VantrelProcess::UnsetEnvironment(const QString& name) {
    FEnv.remove(name);
}

void VantrelProcess::SetLauncher(const QString& program, const QStringList& arguments) {
    FLauncher = program;
    FLauncherArguments = arguments;
}

void VantrelProcess::FakeWallClock(qint64 startUtc, int speed) {
    // An offset rather than a start date: a start date would be read in the program's time zone.
    const qint64 offset =
        qRound64((startUtc * 1000.0 - static_cast<double>(QDateTime::currentMSecsSinceEpoch())) / 1000);
    PreloadFakeClock();
    FEnv.insert(QStringLiteral("FAKETIME"),
                QStringLiteral("%1%2 x%3").arg(offset >= 0 ? QStringLiteral("+") : QString()).arg(offset).arg(speed));
}

void VantrelProcess::FakeWallClockFromFile(const QString& clockFile) {
    PreloadFakeClock();
    FEnv.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clockFile);
    FEnv.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
}

void VantrelProcess::PreloadFakeClock() {
    FEnv.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VANTREL_LIBFAKETIME));
    FEnv.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // File times stay real: faked ones make the font caches look stale, and rebuilding them takes seconds.
    FEnv.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
    // The sanitizer runtime wants to be the first library loaded; the preloaded clock comes before it.
    QString asan = FEnv.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty())
        asan += QLatin1Char(':');
    FEnv.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("verify_asan_link_order=0"));
}

bool VantrelProcess::Start(const QStringList& arguments, bool headless) {
    if (Running())
        return false;
    bool siteGiven = false;
    const QStringList given = WithOptionsFiles(arguments);
    const QString site = SiteName(ValueOf(given, QStringLiteral("-s"), &siteGiven));
    const QString folder = ValueOf(given, QStringLiteral("-d"));
    FLogFile = !siteGiven || folder.isEmpty() ? QString() : QDir(folder).filePath(site + QStringLiteral(".log"));
    FLogFileOn = LogFileSwitchedOn(given) && !FLogFile.isEmpty();
    FStartMarkersBefore = LogFileText().count(StartMarker);
    FStdout.clear();
    FStderr.clear();

    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessEnvironment(FEnv);
    FProcess->setWorkingDirectory(Home());
    // Drained as it comes, so a program that logs a lot never blocks on a full pipe.
    QObject::connect(FProcess.get(), &QProcess::readyReadStandardOutput, FProcess.get(), [this] { Collect(); });
    QObject::connect(FProcess.get(), &QProcess::readyReadStandardError, FProcess.get(), [this] { Collect(); });
    const QStringList programArguments = headless ? QStringList{QStringLiteral("--headless")} + arguments : arguments;
    if (FLauncher.isEmpty())
        FProcess->start(QStringLiteral(VANTREL_BINARY), programArguments);
    else
        FProcess->start(FLauncher, FLauncherArguments + QStringList{QStringLiteral(VANTREL_BINARY)} + programArguments);
    return FProcess->waitForStarted(StartWaitMs);
}

quint16 VantrelProcess::StartServer(const QStringList& arguments) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = FreeLoopbackPort();
        if (port == 0 ||
            !Start(arguments + QStringList{QStringLiteral("-server"), QStringLiteral("-p"), QString::number(port)}))
            continue;
        QTcpSocket probe;
        const bool connected = WaitForStartup() && ConnectToProgram(probe, port);
        // Whoever logs the probe's own port is the listener: the program, not some other process. Its
        // connection and its end are both logged before the tests count lines of their own.
        const QRegularExpression probeLine(
            QStringLiteral("address: 127\\.0\\.0\\.1, port: %1(?!\\d)").arg(probe.localPort()));
        const auto probeLines = [&] { return qMax(Stdout().count(probeLine), LogFileText().count(probeLine)); };
        bool ours = connected && WaitUntil([&] { return probeLines() >= 1 || !Running(); }) && probeLines() >= 1;
        probe.close();
        ours = ours && WaitUntil([&] { return probeLines() >= 2 || !Running(); }) && probeLines() >= 2;
        if (ours)
            return port;
        if (Running()) {
            FProcess->kill();
            FProcess->waitForFinished(ExitWaitMs);
        }
    }
    return 0;
}

bool VantrelProcess::WaitForStartup(int ms) {
    return WaitUntil(
               [this] {
                   if (!Running())
                       return true;
                   if (FLogFileOn)
                       return LogFileText().count(StartMarker) > FStartMarkersBefore;
                   return !ReadIni(SettingsPath())
                               .value(QStringLiteral("vantrel"))
                               .value(QStringLiteral("lastsite"))
                               .isEmpty();
               },
               ms) &&
           Running();
}

bool VantrelProcess::Running() const {
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

QString VantrelProcess::SeenByProgram(const QString& path) const {
    if (FLauncher.isEmpty() || !Running())
        return path;
    return QStringLiteral("/proc/%1/root").arg(Pid()) +
           (QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

qint64 VantrelProcess::Pid() const {
    return FProcess ? FProcess->processId() : 0;
}

void VantrelProcess::Signal(int signal) {
    if (Running())
        ::kill(static_cast<pid_t>(FProcess->processId()), signal);
}

bool VantrelProcess::WaitForExit(int ms) {
    if (!FProcess)
        return false;
    const bool ended = WaitUntil([this] { return !Running(); }, ms);
    Collect();
    return ended;
}

bool VantrelProcess::ExitedNormally() const {
    return FProcess && !Running() && FProcess->exitStatus() == QProcess::NormalExit;
}

int VantrelProcess::ExitCode() const {
    return FProcess ? FProcess->exitCode() : -1;
}

void VantrelProcess::Collect() {
    if (!FProcess)
        return;
    FStdout += FProcess->readAllStandardOutput();
    FStderr += FProcess->readAllStandardError();
}

QString VantrelProcess::Stdout() {
    Collect();
    return QString::fromUtf8(FStdout);
}

QByteArray VantrelProcess::StdoutBytes() {
    Collect();
    return FStdout;
}

QString VantrelProcess::Stderr() {
    Collect();
    return QString::fromUtf8(FStderr);
}

QString VantrelProcess::LogFilePath() const {
    return FLogFile;
}

QString VantrelProcess::LogFileText() const {
    return FLogFile.isEmpty() ? QString() : QString::fromUtf8(ReadWholeFile(FLogFile));
}

QString VantrelProcess::LogText() {
    return Stdout() + QLatin1Char('\n') + LogFileText();
}

bool VantrelProcess::WaitForLog(const QString& text, int ms) {
    return WaitUntil([&] { return LogText().contains(text); }, ms);
}

bool VantrelProcess::WaitForStdout(const QString& text, int ms) {
    return WaitUntil([&] { return Stdout().contains(text); }, ms);
}

int VantrelProcess::CountInLog(const QString& text) {
    // A line may reach both places; whichever holds more of it is the count.
    return qMax(Stdout().count(text), LogFileText().count(text));
}

QString VantrelProcess::SanitizerReport() {
    const QString err = Stderr();
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        const qsizetype at = err.indexOf(QLatin1String(mark));
        if (at >= 0)
            return err.mid(at, 4000);
    }
    return QString();
}

QString VantrelProcess::Describe() {
    return QStringLiteral("\n--- stdout:\n%1\n--- stderr:\n%2\n--- log file %3:\n%4")
        .arg(Stdout().right(4000), Stderr().right(4000), FLogFile, LogFileText().right(4000));
}
