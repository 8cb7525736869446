#pragma once

#include <QString>
#include <QtGlobal>

class QProcess;

// Every call that commands started by the program need from the system: a process group of their own, so that
// ending one ends what it started too, and an output pipe the program reads at its own pace.

enum class TGroupSignal { End, Kill };

// Sends the signal to every process of the group; false when none is in it (any longer, or not yet).
bool SignalProcessGroup(qint64 group, TGroupSignal signal);

// A pipe for a command's standard output and error: the program reads `read` without blocking, the command gets
// `write`. Neither end passes to any other child. Both -1 when it cannot be made, with the reason in `error`.
struct TOutputPipe {
    int read = -1;
    int write = -1;
    QString error;
};
TOutputPipe OpenOutputPipe();
void CloseDescriptor(int& fd);

// What a read of the output pipe found.
enum class TReadResult { Data, Nothing, End };
// Reads at most `size` bytes into `buffer`; `got` is the count read with Data. End: no writer is left.
TReadResult ReadAvailable(int fd, char* buffer, qint64 size, qint64& got);

// Makes the process start in a session and process group of its own, led by the command, with `outputFd` as its
// standard output and error.
void StartInOwnGroup(QProcess& process, int outputFd);
