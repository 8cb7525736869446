/*
 * Signals process groups and condenses command output into its last lines.
 */
#include "uChildProcess.h"

#include <algorithm>
#include <signal.h>
#include <sys/types.h>

void SignalProcessGroup(qint64 group, int signal) {
    // Passed to kill, 0 would signal the caller's own group.
    if (group <= 0)
        return;
    if (::kill(-static_cast<pid_t>(group), signal) != 0)
        ::kill(static_cast<pid_t>(group), signal);
}

QStringList LastOutputLines(const QByteArray& output, int count, int lineKept) {
    QStringList lines;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty())
            lines << line.left(lineKept);
    }
    // With 2 lines and count 5, -3 becomes 0.
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}
