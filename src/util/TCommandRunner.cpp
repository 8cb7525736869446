#include "TCommandRunner.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "ProcessGroup.h"

namespace {
constexpr qint64 BlockBytes = 64 * 1024;
// A flood of output is read in steps of this much, with a pause after each, so it costs the program little while
// the command waits on its full pipe; nothing of it is lost.
constexpr qint64 StepBytes = 1 << 20;
constexpr int PauseMs = 20;
// What is left in the pipe when the shell ends; a child still writing at full speed is not waited for.
constexpr qint64 DrainBytes = 8 << 20;
} // namespace

QString TCommandOutcome::Text() const {
    if (timedOut)
        return QStringLiteral("ran longer than %1 seconds and was ended").arg(limitMs / 1000.0);
    if (!startError.isEmpty())
        return QStringLiteral("could not start: ") + startError;
    if (crashed)
        return QStringLiteral("was ended by a signal");
    return QStringLiteral("exited with code %1").arg(exitCode);
}

QString TCommandOutcome::LogTail(int count, int lineKept) const {
    QStringList lines;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty())
            lines << line.left(lineKept);
    }
    QString text;
    for (const QString& line : lines.mid(std::max<qsizetype>(0, lines.size() - count)))
        text += QStringLiteral("\r\n  | ") + line;
    return text;
}

TCommandRunner::TCommandRunner(QObject* parent) : QObject(parent), FBuffer(BlockBytes, Qt::Uninitialized) {}

TCommandRunner::~TCommandRunner() {
    Shutdown();
}

void TCommandRunner::Start(const TCommand& command, TDone done) {
    const quint64 id = FNextId++;
    TRun& run = FRuns[id];
    run.limitMs = command.limitMs;
    run.kept = command.outputKept;
    run.tail.reserve(run.kept);
    run.done = std::move(done);

    TOutputPipe pipe = OpenOutputPipe();
    if (pipe.read < 0) {
        run.startError = pipe.error;
        QMetaObject::invokeMethod(
            this, [this, id] { Ended(id, -1, false); }, Qt::QueuedConnection);
        return;
    }
    run.fd = pipe.read;

    auto* process = new QProcess(this);
    run.process = process;
    process->setProgram(command.shell);
    process->setArguments({QStringLiteral("-c"), command.text});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith(QStringLiteral("VANTREL_")))
            env.remove(name);
    for (const auto& [name, value] : command.environment)
        env.insert(name, value);
    process->setProcessEnvironment(env);
    if (!command.folder.isEmpty() && QFileInfo(command.folder).isDir())
        process->setWorkingDirectory(command.folder);
    process->setStandardInputFile(QProcess::nullDevice());
    // Output goes to a pipe of our own, which QProcess would read as fast as the command writes.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    StartInOwnGroup(*process, pipe.write);

    run.limit = new QTimer(process);
    run.limit->setSingleShot(true);
    run.limit->setInterval(run.limitMs);
    run.notifier = new QSocketNotifier(pipe.read, QSocketNotifier::Read, process);
    run.resume = new QTimer(process);
    run.resume->setSingleShot(true);
    run.resume->setInterval(PauseMs);

    connect(run.limit, &QTimer::timeout, this, [this, id] { Limit(id); });
    connect(run.notifier, &QSocketNotifier::activated, this, [this, id] { Read(id); });
    connect(run.resume, &QTimer::timeout, this, [this, id] {
        if (const auto it = FRuns.find(id); it != FRuns.end() && it->second.notifier)
            it->second.notifier->setEnabled(true);
    });
    connect(process, &QProcess::finished, this, [this, id](int exitCode, QProcess::ExitStatus status) {
        Ended(id, exitCode, status == QProcess::CrashExit);
    });
    connect(process, &QProcess::errorOccurred, this, [this, id, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        if (const auto it = FRuns.find(id); it != FRuns.end())
            it->second.startError = process->errorString();
        QMetaObject::invokeMethod(
            this, [this, id] { Ended(id, -1, false); }, Qt::QueuedConnection);
    });

    process->start();
    CloseDescriptor(pipe.write);
    if (process->processId() > 0) {
        run.group = process->processId();
        run.limit->start();
        // A group number in use again means the earlier group of that number is gone: its grace is no longer due.
        if (const auto stale = FEnding.find(run.group); stale != FEnding.end()) {
            delete stale->second;
            FEnding.erase(stale);
        }
    }
}

void TCommandRunner::Limit(quint64 id) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end())
        return;
    TRun& run = it->second;
    run.timedOut = true;
    EndGroup(run.group);
}

// The grace belongs to the group, not to its shell: a shell that dies of the SIGTERM leaves the rest of its group
// still to be killed.
void TCommandRunner::EndGroup(qint64 group) {
    if (group <= 0 || FEnding.count(group) || !SignalProcessGroup(group, TGroupSignal::End))
        return;
    auto* grace = new QTimer(this);
    grace->setSingleShot(true);
    grace->setInterval(FGraceMs);
    connect(grace, &QTimer::timeout, this, [this, group] {
        const auto it = FEnding.find(group);
        if (it == FEnding.end())
            return;
        SignalProcessGroup(group, TGroupSignal::Kill);
        it->second->deleteLater();
        FEnding.erase(it);
    });
    FEnding[group] = grace;
    grace->start();
}

void TCommandRunner::Read(quint64 id) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end() || !it->second.notifier)
        return;
    TRun& run = it->second;
    run.notifier->setEnabled(false);
    Drain(run, StepBytes);
    if (run.fd >= 0)
        run.resume->start();
}

// Reads what the pipe holds, up to `most` bytes; at its end the pipe is closed.
void TCommandRunner::Drain(TRun& run, qint64 most) {
    for (qint64 read = 0; run.fd >= 0 && read < most;) {
        qint64 got = 0;
        const TReadResult result = ReadAvailable(run.fd, FBuffer.data(), FBuffer.size(), got);
        if (result == TReadResult::Nothing)
            return;
        if (result == TReadResult::End) {
            delete std::exchange(run.notifier, nullptr);
            CloseDescriptor(run.fd);
            return;
        }
        Keep(run, FBuffer.constData(), got);
        read += got;
    }
}

// The tail lives in storage reserved once at its full size, so no flood makes it grow.
void TCommandRunner::Keep(TRun& run, const char* data, qint64 size) {
    run.bytes += size;
    if (size >= run.kept) {
        run.tail.resize(run.kept);
        std::memcpy(run.tail.data(), data + size - run.kept, static_cast<size_t>(run.kept));
        return;
    }
    const qsizetype drop = std::max<qsizetype>(0, run.tail.size() + size - run.kept);
    if (drop > 0) {
        std::memmove(run.tail.data(), run.tail.constData() + drop, static_cast<size_t>(run.tail.size() - drop));
        run.tail.truncate(run.tail.size() - drop);
    }
    run.tail.append(data, size);
}

void TCommandRunner::Ended(quint64 id, int exitCode, bool crashed) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end())
        return;
    TRun run = std::move(it->second);
    FRuns.erase(it);
    if (run.limit)
        run.limit->stop();
    Drain(run, DrainBytes);
    // What the command started and left running is ended with it.
    EndGroup(run.group);
    TCommandOutcome outcome;
    outcome.timedOut = run.timedOut;
    outcome.startError = run.startError;
    outcome.crashed = crashed;
    outcome.exitCode = exitCode;
    outcome.limitMs = run.limitMs;
    outcome.outputBytes = run.bytes;
    outcome.output = std::move(run.tail);
    const TDone done = std::move(run.done);
    Release(run);
    if (done)
        done(outcome);
}

void TCommandRunner::Release(TRun& run) {
    delete std::exchange(run.notifier, nullptr);
    CloseDescriptor(run.fd);
    if (run.process) {
        run.process->disconnect(this);
        run.process->deleteLater();
    }
}

void TCommandRunner::Shutdown() {
    for (const auto& [group, grace] : std::exchange(FEnding, {})) {
        SignalProcessGroup(group, TGroupSignal::Kill);
        delete grace;
    }
    std::map<quint64, TRun> runs = std::exchange(FRuns, {});
    for (auto& [id, run] : runs) {
        delete std::exchange(run.notifier, nullptr);
        CloseDescriptor(run.fd);
        if (!run.process)
            continue;
        SignalProcessGroup(run.group, TGroupSignal::Kill);
        run.process->kill();
        run.process->disconnect(this);
        delete run.process; // reaps the killed shell at once
    }
}
