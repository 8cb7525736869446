#include "ProgramSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int SignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the pipe.
void OnSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

void OnBrokenPipe(int) {}
} // namespace

void IgnoreBrokenPipeSignal() {
    // A handler that does nothing rather than SIG_IGN: an ignored signal stays ignored across exec, and a hook or
    // event command that writes into a closed pipe must end as it would anywhere else.
    struct sigaction action = {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

qintptr OpenSignalPipe() {
    if (SignalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return -1;
    // A burst of signals must never block the handler on a full pipe.
    ::fcntl(SignalPipe[1], F_SETFL, ::fcntl(SignalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        ::sigaction(signal, &action, nullptr);
    return SignalPipe[0];
}

bool ReadProgramSignal(TProgramSignal& signal) {
    char byte = 0;
    if (::read(SignalPipe[0], &byte, 1) != 1)
        return false;
    signal = byte == SIGUSR1   ? TProgramSignal::Status
             : byte == SIGUSR2 ? TProgramSignal::Reload
                               : TProgramSignal::Terminate;
    return true;
}
