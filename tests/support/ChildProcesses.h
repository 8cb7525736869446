#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <csignal>
#include <sys/types.h>

// What /proc says of a process: its state letter and its process group. The init of a container may never reap
// an orphan, so a zombie counts as gone.
struct ProcessStat {
    char state = 0;
    qint64 group = 0;
};

inline ProcessStat ReadProcessStat(const QString& pid) {
    QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold blanks and parentheses of its own.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 3 || fields[0].isEmpty())
        return {};
    return {fields[0][0], fields[2].toLongLong()};
}

inline bool ProcessGone(qint64 pid) {
    if (pid <= 0)
        return false;
    const char state = ReadProcessStat(QString::number(pid)).state;
    return state == 0 || state == 'Z';
}

// Processes of the group that still run (zombies left out).
inline int LiveGroupMembers(qint64 group) {
    int live = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const ProcessStat stat = ReadProcessStat(pid);
        if (stat.group == group && stat.state != 0 && stat.state != 'Z')
            ++live;
    }
    return live;
}

// Ends a process a failed test left behind, so one failure does not leave a sleeper running for a minute.
inline void KillLeftover(qint64 pid) {
    if (pid > 0 && !ProcessGone(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}
