#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Commands the program starts in a process group of their own, so that ending one ends what it started too.

// Sends `signal` to the group led by `group`, or to that process alone when it leads none; nothing for <= 0.
void SignalProcessGroup(qint64 group, int signal);
// The last `count` non-empty lines of a command's output, each cut to `lineKept` characters, for the log.
QStringList LastOutputLines(const QByteArray& output, int count, int lineKept);
