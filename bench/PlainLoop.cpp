// The yardstick: the plainest capture there is. Reads at most 64 KiB at a time from one connection (client) or
// from every connection (server) and writes each read at once to one file opened for append. A server runs until
// SIGTERM or SIGINT; a client ends at the end of its stream.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchSocket.h"

namespace {

volatile std::sig_atomic_t Stop = 0;

void OnStop(int) {
    Stop = 1;
}

void WriteAll(int out, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(out, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw bench::SystemError("write");
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// False at the end of the connection.
bool Pass(int in, int out, std::vector<unsigned char>& buffer) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
    return true;
}

int Run(const bench::TOptions& options) {
    if (options.Has("listen") == options.Has("connect") || !options.Has("out")) {
        std::fputs("plain_loop (--listen PORT | --connect PORT) --out FILE [--read BYTES]\n", stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr); // without SA_RESTART: a blocked read or poll returns
    ::sigaction(SIGINT, &action, nullptr);

    const int out = ::open(options.Text("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        throw bench::SystemError("open " + options.Text("out"));
    std::vector<unsigned char> buffer(options.Size("read", 64 << 10));

    if (options.Has("connect")) {
        const int fd = bench::ConnectLoopback(static_cast<int>(options.Size("connect", 0)), 30);
        if (fd < 0)
            throw bench::SystemError("connect");
        while (!Stop && Pass(fd, out, buffer)) {
        }
        ::close(fd);
    } else {
        const int listener = bench::ListenLoopback(static_cast<int>(options.Size("listen", 0)), 128);
        std::vector<pollfd> polls{{listener, POLLIN, 0}};
        while (!Stop) {
            if (::poll(polls.data(), polls.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw bench::SystemError("poll");
            }
            for (std::size_t i = polls.size(); i-- > 1;) {
                if (polls[i].revents != 0 && !Pass(polls[i].fd, out, buffer)) {
                    ::close(polls[i].fd);
                    polls.erase(polls.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (polls[0].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    polls.push_back({fd, POLLIN, 0});
            }
        }
        for (const pollfd& p : polls)
            ::close(p.fd);
    }
    if (::close(out) != 0)
        throw bench::SystemError("close " + options.Text("out"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(bench::TOptions(argc, argv, {}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plain_loop: %s\n", e.what());
        return 1;
    }
}
