// Runs one command and records what it cost: user and system CPU seconds of the command and every process it
// started, the peak RSS of the largest of them, and the monotonic time of the command's exit. SIGTERM and SIGINT
// sent to this helper are passed on to the command; one that then does not end within --kill-after seconds is
// killed.
//   run_measured --stats FILE [--pid-file FILE] [--kill-after S] -- command args...
// The stats file gets one line: status, signal, killed, stragglers, user_s, sys_s, maxrss_kb, exit_ns, stop_ns.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchOptions.h"

namespace {

volatile std::sig_atomic_t Child = 0;
volatile std::sig_atomic_t Forwarded = 0;
volatile std::sig_atomic_t Killed = 0;
volatile std::sig_atomic_t Expired = 0;
unsigned KillAfterSeconds = 60;

void OnStop(int signal) {
    if (Child > 0) {
        ::kill(Child, signal);
        if (!Forwarded)
            ::alarm(KillAfterSeconds);
        Forwarded = 1;
    }
}

void OnAlarm(int) {
    if (Child > 0) {
        ::kill(Child, SIGKILL);
        Killed = 1;
    } else {
        Expired = 1;
    }
}

int Run(const bench::TOptions& options) {
    if (options.Rest().empty() || !options.Has("stats")) {
        std::fputs("run_measured --stats FILE [--pid-file FILE] [--kill-after S] -- command args...\n", stderr);
        return 2;
    }
    KillAfterSeconds = static_cast<unsigned>(options.Size("kill-after", 60));
    const std::string pidFile = options.Text("pid-file");

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnAlarm;
    ::sigaction(SIGALRM, &action, nullptr);

    // Orphans of the command (connection processes of a forking server whose parent ended without waiting for
    // them) come to this process, so their CPU time is counted as well.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Blocked until the child's pid is known, so a stop that comes early is passed on and not lost.
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("run_measured: fork");
        return 2;
    }
    if (pid == 0) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        // Written before exec, so whoever watches the command finds its pid before it can do anything.
        if (!pidFile.empty()) {
            const std::string temporary = pidFile + ".part";
            if (FILE* f = std::fopen(temporary.c_str(), "w")) {
                std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
                std::fclose(f);
                std::rename(temporary.c_str(), pidFile.c_str());
            }
        }
        std::vector<char*> argv;
        for (const std::string& arg : options.Rest())
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::perror("run_measured: exec");
        ::_exit(127);
    }
    Child = pid;
    std::int64_t stopNs = 0;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    while (::wait4(pid, &status, 0, nullptr) < 0) {
        if (errno != EINTR) {
            std::perror("run_measured: wait4");
            return 2;
        }
        if (Forwarded && stopNs == 0)
            stopNs = bench::NowNs();
    }
    const std::int64_t exitNs = bench::NowNs();
    ::alarm(0);
    Child = 0;
    // The rest of the command's processes, for a bounded time.
    int stragglers = 0;
    ::alarm(KillAfterSeconds);
    for (;;) {
        if (::wait4(-1, nullptr, 0, nullptr) >= 0)
            continue;
        if (errno == ECHILD)
            break;
        if (errno == EINTR && Expired) {
            stragglers = 1;
            break;
        }
    }
    ::alarm(0);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);

    FILE* out = std::fopen(options.Text("stats").c_str(), "w");
    if (!out) {
        std::perror("run_measured: stats file");
        return 2;
    }
    std::fprintf(out,
                 "status=%d signal=%d killed=%d stragglers=%d user_s=%.6f sys_s=%.6f maxrss_kb=%ld exit_ns=%" PRId64
                 " stop_ns=%" PRId64 "\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                 static_cast<int>(Killed), stragglers, static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
                 static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6, usage.ru_maxrss, exitNs,
                 stopNs);
    std::fclose(out);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(bench::TOptions(argc, argv, {}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_measured: %s\n", e.what());
        return 2;
    }
}
