#include "ProcessGroup.h"

#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "ErrorText.h"

namespace {
// A pipe this large lets a chatty command write a whole burst while the program reads it later in big blocks.
constexpr int PipeBytes = 1 << 20;
} // namespace

bool SignalProcessGroup(qint64 group, TGroupSignal signal) {
    if (group <= 0)
        return false;
    return ::kill(-static_cast<pid_t>(group), signal == TGroupSignal::Kill ? SIGKILL : SIGTERM) == 0;
}

TOutputPipe OpenOutputPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {.read = -1, .write = -1, .error = LastErrorText()};
    // Only the reading end is non-blocking: the command's writes wait while the program is not reading.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // Refused beyond the system's limit, and then the default size serves.
    ::fcntl(fds[0], F_SETPIPE_SZ, PipeBytes);
    return {.read = fds[0], .write = fds[1], .error = QString()};
}

void CloseDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

TReadResult ReadAvailable(int fd, char* buffer, qint64 size, qint64& got) {
    got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n > 0) {
            got = n;
            return TReadResult::Data;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TReadResult::Nothing;
        return TReadResult::End;
    }
}

void StartInOwnGroup(QProcess& process, int outputFd) {
    // Runs in the child between fork and exec.
    process.setChildProcessModifier([outputFd] {
        ::setsid();
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
    });
}
