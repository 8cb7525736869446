#include "TerminationSignals.h"

#include <QObject>
#include <QSocketNotifier>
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

void IgnoreBrokenPipes() {
    // A handler that does nothing rather than SIG_IGN: an ignored signal stays ignored across exec, and a hook or
    // event command that writes into a closed pipe must end as it would anywhere else.
    struct sigaction action = {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

void HandleProgramSignals(QObject* context, std::function<void()> onTerminate, std::function<void()> onStatus,
                          std::function<void()> onReload) {
    if (SignalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    // A burst of signals must never block the handler on a full pipe.
    ::fcntl(SignalPipe[1], F_SETFL, ::fcntl(SignalPipe[1], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [terminate = std::move(onTerminate), status = std::move(onStatus), reload = std::move(onReload)] {
                         char byte = 0;
                         if (::read(SignalPipe[0], &byte, 1) != 1)
                             return;
                         if (byte == SIGUSR1) {
                             if (status)
                                 status();
                         } else if (byte == SIGUSR2) {
                             if (reload)
                                 reload();
                         } else if (terminate) {
                             terminate();
                         }
                     });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        ::sigaction(signal, &action, nullptr);
}
