// Load source: sends seeded pseudo-random streams (or a file looped to the size) over loopback, as a TCP server or
// client, at full speed or at a given rate and chunk size, and prints what it sent. One line on standard output, "key=value" pairs:
//   sent, checksum (as capture_check computes it), clients, failed, start_ns / sent_ns / closed_ns (monotonic),
//   peers_closed, replaced / dropped (connections the tool dropped and replaced, bytes sent to those),
//   tool_cpu_start / tool_cpu_sent (clock ticks of the watched process at the first and the last byte), clk_tck.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchSocket.h"
#include "BenchStream.h"

namespace {

using bench::NowNs;

// Opens a set of loopback connections and feeds them from one thread and one ppoll loop. Run
// checks the options and fills one TConnection slot per client, by accepting or through
// ConnectAll. It then moves the slots from Sending through Lingering to Closed, with Replacing and
// Failed for connections that break. The moment when no slot is sending or waiting for a
// replacement is stamped once, together with the CPU ticks of the watched process, so state
// changes must come before that check. The final summary is built from what the slots hold after
// the loop.
const char* const Usage =
    "load_source (--listen PORT | --connect PORT) --bytes N [options] | load_source --free-ports K\n"
    "  --listen PORT        serve on 127.0.0.1:PORT (0: any free port, see --port-file)\n"
    "  --connect PORT       connect to 127.0.0.1:PORT, retrying until the listener is up (--wait)\n"
    "  --free-ports K       print K distinct loopback ports that are free now, one a line, and exit\n"
    "  --bytes N            bytes per connection (K, M, G suffixes are powers of 1024)\n"
    "  --clients K          connections, each with its own stream; more than one tags every byte (max 64)\n"
    "  --seed S             stream seed (default 1)\n"
    "  --file F             send F over and over instead of the seeded stream (one connection)\n"
    "  --rate B             bytes per second per connection; 0 or absent: full speed\n"
    "  --chunk C            bytes per write (default 64K)\n"
    "  --nodelay            TCP_NODELAY: every write goes out as its own segment, whenever the tool acknowledges\n"
    "  --port-file F        write the listening port to F\n"
    "  --tool-pid-file F    sample the CPU time of the process whose pid F holds at start and end\n"
    "  --wait S             seconds to wait for all connections (default 30)\n"
    "  --linger S           seconds to wait for the peer to close after the last byte (default 60)\n"
    "  --deadline S         give up after S seconds in all (default 900)\n";

// A slot outlives its socket: when a connection is replaced, the same slot and stream are used
// again from offset 0. There is no destructor that closes fd, so Run has to call Close.
struct TConnection {
    explicit TConnection(bench::TSource s) : stream(std::move(s)) {}
    // Can be called twice: fd becomes -1, so a descriptor number the kernel has since given to
    // another socket is not closed by mistake.
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd = -1;
    bench::TSource stream;
    std::uint64_t offset = 0;         // bytes accepted by the kernel
    std::vector<unsigned char> chunk; // the chunk in flight
    // Equal to chunk.size() means nothing is in flight. Both are 0 at the start, so the first
    // writable event fills a chunk.
    std::size_t chunkSent = 0;
    std::int64_t due = 0; // when the next chunk may start
    // Covers the bytes the kernel accepted, in order, so a partial send adds just its own part.
    bench::TStreamHash hash;
    // Sending goes to Lingering once the last byte is accepted, and to Closed when the peer ends.
    // A send error leads to Replacing on a server and to Failed on a client.
    enum { Sending, Lingering, Replacing, Closed, Failed } state = Sending;
    std::int64_t replaceBy = 0; // a dropped connection fails unless another comes by then
    std::string error;
};

// Sums user and system time, own and waited-for children's, from the stat line in /proc. Returns
// -1 without a pid or when the line cannot be read or is too short.
std::int64_t ProcessCpuTicks(int pid) {
    if (pid <= 0)
        return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The command name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime; the children's share counts for tools that fork a process per connection.
    std::vector<std::string> fields;
    std::string field;
    // Starting two past the parenthesis skips the space and makes the state fields[0]. Running up
    // to i == text.size() stores the last field, which has no space after it.
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    if (fields.size() < 15)
        return -1;
    std::int64_t ticks = 0;
    // Counted from the state at 0, utime is 11, stime 12, cutime 13 and cstime 14. Values 50, 20,
    // 5 and 1 give 76 ticks.
    for (int i = 11; i <= 14; ++i)
        ticks += std::stoll(fields[static_cast<std::size_t>(i)]);
    return ticks;
}

// Tries 100 times, 20 ms apart, so it gives up with -1 after about two seconds. ProcessCpuTicks
// passes that -1 on as "no sample".
int ReadPidFile(const std::string& path) {
    if (path.empty())
        return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ifstream in(path);
        int pid = -1;
        // A file that is missing, still empty or holds no positive number counts as not written
        // yet and is read again.
        if (in >> pid && pid > 0)
            return pid;
        bench::SleepNs(20'000'000);
    }
    return -1;
}

// All connections are attempted at once, the way many stations would come in: one attempt stuck behind a full
// backlog (its SYN dropped and retried by the kernel) does not hold back the others. A refused attempt is
// retried every 20 ms until the deadline, for a listener that is not up yet. Unconnected slots stay -1.
std::vector<int> ConnectAll(int port, int count, std::int64_t deadline) {
    std::vector<int> connected(static_cast<std::size_t>(count), -1);
    // A slot is in at most one of the two lists. With -1 in both it gets a new attempt in the next
    // round.
    std::vector<int> inFlight(static_cast<std::size_t>(count), -1);
    const sockaddr_in address = bench::Loopback(port);
    for (;;) {
        for (std::size_t i = 0; i < connected.size(); ++i) {
            if (connected[i] >= 0 || inFlight[i] >= 0)
                continue;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                throw bench::SystemError("socket");
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                connected[i] = fd;
            else if (errno == EINPROGRESS)
                inFlight[i] = fd;
            else
                ::close(fd);
        }
        if (std::none_of(connected.begin(), connected.end(), [](int fd) { return fd < 0; }))
            break;
        const std::int64_t now = NowNs();
        if (now >= deadline)
            break;
        std::vector<pollfd> polls;
        // Maps a poll entry back to its slot, as just the pending slots are polled: with slots 0
        // and 2 pending, which is {0, 2} and entry 1 belongs to slot 2.
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < inFlight.size(); ++i)
            if (inFlight[i] >= 0) {
                polls.push_back({inFlight[i], POLLOUT, 0});
                which.push_back(i);
            }
        // At most 20 ms, or what is left until the deadline if that is less. With nothing in
        // flight, ppoll is a plain sleep that spaces out the retries.
        const timespec pause{0, static_cast<long>(std::min<std::int64_t>(deadline - now, 20'000'000))};
        if (::ppoll(polls.data(), polls.size(), &pause, nullptr) < 0 && errno != EINTR)
            throw bench::SystemError("ppoll");
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0)
                continue;
            const std::size_t i = which[k];
            // A ready socket says that the attempt has ended, not how; SO_ERROR tells success from
            // failure.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(inFlight[i], SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0)
                connected[i] = inFlight[i];
            else
                ::close(inFlight[i]);
            // Cleared in both cases: a success now lives in connected, and a failure leaves the
            // slot free for another attempt.
            inFlight[i] = -1;
        }
    }
    // Attempts still pending at the deadline are given up here. The connected descriptors pass to
    // the caller, which must close them.
    for (const int fd : inFlight)
        if (fd >= 0)
            ::close(fd);
    return connected;
}

// Returns 0 when every peer closed after its full stream, 1 when a connection failed, and 2 for
// wrong usage. Bad values and failed system calls leave as exceptions.
int Run(const bench::TOptions& options) {
    if (options.Has("free-ports")) {
        // All bound at once, so the ports differ from each other.
        std::vector<int> held;
        for (std::uint64_t i = 0; i < options.Size("free-ports", 1); ++i)
            held.push_back(bench::ListenLoopback(0, 1));
        for (const int fd : held) {
            std::printf("%d\n", bench::BoundPort(fd));
            ::close(fd);
        }
        return 0;
    }
    // Equal answers mean both modes were given or neither; exactly one is needed.
    if (options.Has("listen") == options.Has("connect") || !options.Has("bytes")) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const int clients = static_cast<int>(options.Size("clients", 1));
    if (clients < 1 || clients > bench::MaxTaggedClients)
        throw std::invalid_argument("--clients must be 1 to 64");
    const bool tagged = clients > 1 || options.Has("tagged");
    std::shared_ptr<const bench::TLoopedFile> file;
    if (options.Has("file")) {
        if (tagged)
            throw std::invalid_argument("--file sends one untagged stream: one client");
        file = std::make_shared<const bench::TLoopedFile>(options.Text("file"));
    }
    const std::uint64_t bytes = options.Size("bytes", 0);
    const std::uint64_t seed = options.Size("seed", 1);
    const double rate = options.Number("rate", 0);
    // At least 1, because an empty chunk would never move the offset forward.
    const std::size_t chunkSize = std::max<std::size_t>(1, options.Size("chunk", 64 << 10));
    const std::int64_t begun = NowNs();
    // Deadline and wait both count from begun, so time spent connecting uses up the deadline too.
    // The linger time is a span, counted later from the last byte.
    const std::int64_t deadline = begun + static_cast<std::int64_t>(options.Number("deadline", 900) * 1e9);
    const std::int64_t waitUntil = begun + static_cast<std::int64_t>(options.Number("wait", 30) * 1e9);
    const std::int64_t lingerNs = static_cast<std::int64_t>(options.Number("linger", 60) * 1e9);

    std::vector<TConnection> conns;
    conns.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c)
        conns.emplace_back(bench::TSource(bench::TStream(seed, c, tagged), file));

    // Stays -1 for a client. The failure handling uses this to decide whether a replacement can
    // come at all.
    int listener = -1;
    if (options.Has("listen")) {
        listener = bench::ListenLoopback(static_cast<int>(options.Size("listen", 0)), clients + 8);
        if (options.Has("port-file")) {
            const std::string path = options.Text("port-file");
            const std::string temporary = path + ".part";
            {
                std::ofstream out(temporary);
                out << bench::BoundPort(listener) << '\n';
            }
            std::rename(temporary.c_str(), path.c_str()); // appears whole or not at all
        }
        // Slots are filled in order of arrival. When the wait runs out, the remaining ones keep fd
        // -1 and are marked as failed below.
        for (TConnection& conn : conns) {
            pollfd p{listener, POLLIN, 0};
            const std::int64_t left = waitUntil - NowNs();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left / 1'000'000)) != 1)
                break;
            conn.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        // A pending connection can vanish between ppoll and accept4; a blocking listener would
        // then stall all streams in the main loop.
        bench::SetNonBlocking(listener);
    } else {
        const std::vector<int> fds = ConnectAll(static_cast<int>(options.Size("connect", 0)), clients, waitUntil);
        for (std::size_t i = 0; i < conns.size(); ++i)
            conns[i].fd = fds[i];
    }
    for (TConnection& conn : conns) {
        if (conn.fd < 0) {
            conn.state = TConnection::Failed;
            conn.error = "no connection";
        } else {
            bench::SetNonBlocking(conn.fd);
            if (options.Has("nodelay")) {
                const int on = 1;
                ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
        }
    }

    // Read before start is taken, so waiting for the pid file does not count as sending time.
    const int toolPid = ReadPidFile(options.Text("tool-pid-file"));
    const std::int64_t toolCpuStart = ProcessCpuTicks(toolPid);
    const std::int64_t start = NowNs();
    // 0 means that sending is not over. It is set once and also starts the linger time.
    std::int64_t sentAt = 0;
    std::int64_t toolCpuSent = -1;
    int replaced = 0;
    std::uint64_t dropped = 0; // bytes that went to connections the tool dropped and replaced
    for (TConnection& conn : conns)
        conn.due = start;
    // Replacing counts as sending, since a new connection would get the whole stream again.
    const auto stillSending = [&conns] {
        return std::any_of(conns.begin(), conns.end(), [](const TConnection& c) {
            return c.state == TConnection::Sending || c.state == TConnection::Replacing;
        });
    };
    const auto noteSent = [&] {
        // Does its work once, however often it is called. If all connections failed during set-up,
        // the first pass of the loop stamps the time and ends.
        if (sentAt == 0 && !stillSending()) {
            sentAt = NowNs();
            toolCpuSent = ProcessCpuTicks(toolPid);
        }
    };
    // A client may drop a connection and open another before any data is due (a start that runs twice does);
    // as a server, the source then starts the stream afresh on the new connection. Not on a server's.
    const auto fail = [&](TConnection& conn, const std::string& why) {
        conn.error = why;
        // The offset is left as it is, because a replacement adds it to dropped before starting
        // again from 0.
        conn.Close();
        conn.state = listener >= 0 ? TConnection::Replacing : TConnection::Failed;
        // The full --wait span, counted anew from the drop: 30 seconds by default.
        conn.replaceBy = NowNs() + (waitUntil - begun);
        // Must come after the state change, or this connection would still count as sending.
        noteSent();
    };

    std::vector<pollfd> polls;
    std::vector<TConnection*> polled;
    std::vector<unsigned char> scratch(64 << 10);
    for (;;) {
        const std::int64_t now = NowNs();
        bool lingering = false, replacing = false;
        // Sleeps last at most 100 ms, so the deadline and linger limits are checked even when no
        // socket is ready.
        std::int64_t wake = now + 100'000'000;
        polls.clear();
        polled.clear();
        for (TConnection& conn : conns) {
            if (conn.state == TConnection::Sending) {
                // A chunk partly sent goes on whenever the socket takes more; the due time holds
                // back just the start of a new one. At full speed due stays at start, so the next
                // chunk is ready at once.
                if (conn.due <= now || conn.chunkSent < conn.chunk.size()) {
                    polls.push_back({conn.fd, POLLOUT, 0});
                    polled.push_back(&conn);
                } else {
                    wake = std::min(wake, conn.due);
                }
            } else if (conn.state == TConnection::Lingering) {
                lingering = true;
                polls.push_back({conn.fd, POLLIN, 0});
                polled.push_back(&conn);
            } else if (conn.state == TConnection::Replacing) {
                // The error text from the drop is kept and reported as the reason.
                if (now >= conn.replaceBy) {
                    conn.state = TConnection::Failed;
                    noteSent();
                } else {
                    replacing = true;
                    wake = std::min(wake, conn.replaceBy);
                }
            }
        }
        if (replacing) {
            // The listener is polled only while a slot waits for a replacement. The null pointer
            // marks its entry, which comes last, after the connections.
            polls.push_back({listener, POLLIN, 0});
            polled.push_back(nullptr);
        }
        noteSent();
        if (sentAt != 0 && !lingering)
            break;
        // The linger limit runs from the common end of sending, not from each connection's own
        // last byte.
        if (now >= deadline || (sentAt != 0 && now >= sentAt + lingerNs)) {
            for (TConnection& conn : conns)
                if (conn.state != TConnection::Closed && conn.state != TConnection::Failed) {
                    conn.error = conn.state == TConnection::Lingering ? "peer did not close" : "deadline";
                    conn.state = TConnection::Failed;
                }
            // The next pass finds nothing sending or lingering, stamps the end if needed and
            // leaves the loop. The sockets are closed in the summary.
            continue;
        }
        // To the nanosecond: a rated stream of small chunks is due many times per millisecond.
        const std::int64_t timeoutNs = std::clamp<std::int64_t>(wake - now, 0, 100'000'000);
        const timespec timeout{0, static_cast<long>(timeoutNs)};
        if (::ppoll(polls.data(), polls.size(), &timeout, nullptr) < 0 && errno != EINTR)
            throw bench::SystemError("ppoll");
        // After an interrupted ppoll the revents are still the 0 they were set to, so nothing is
        // handled and the loop starts over.
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].revents == 0)
                continue;
            if (!polled[i]) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    continue;
                // The first waiting slot takes the connection, and with it that slot's stream,
                // whichever peer it came from.
                const auto waiting = std::find_if(conns.begin(), conns.end(), [](const TConnection& c) {
                    return c.state == TConnection::Replacing;
                });
                if (waiting == conns.end()) {
                    ::close(fd);
                    continue;
                }
                TConnection& conn = *waiting;
                // Counted before the reset, so sent covers the surviving connection alone: a drop
                // after 300 bytes adds 300 here and nothing to sent.
                dropped += conn.offset;
                ++replaced;
                conn.fd = fd;
                conn.offset = 0;
                // An empty chunk with chunkSent 0 forces a new fill from offset 0; old bytes would
                // otherwise go out first.
                conn.chunk.clear();
                conn.chunkSent = 0;
                conn.hash = bench::TStreamHash();
                // Pacing starts afresh, so the time without a connection is not made up in a
                // burst.
                conn.due = NowNs();
                conn.state = TConnection::Sending;
                continue;
            }
            TConnection& conn = *polled[i];
            if (conn.state == TConnection::Lingering) {
                // Whatever the peer sends is read and thrown away, to reach its end of stream. A
                // hard error such as a reset counts as closed too.
                const ssize_t n = ::recv(conn.fd, scratch.data(), scratch.size(), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    conn.state = TConnection::Closed;
                    conn.Close();
                }
                continue;
            }
            if (conn.state != TConnection::Sending)
                continue;
            // The next chunk is built once the last one is wholly sent, and the final one is cut
            // to fit: 150000 bytes in chunks of 65536 go as 65536, 65536 and 18928.
            if (conn.chunkSent == conn.chunk.size()) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, bytes - conn.offset));
                conn.chunk.resize(n);
                conn.stream.Fill(conn.offset, conn.chunk.data(), n);
                conn.chunkSent = 0;
            }
            // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error, which fail can handle,
            // instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(conn.fd, conn.chunk.data() + conn.chunkSent, conn.chunk.size() - conn.chunkSent,
                                     MSG_NOSIGNAL);
            if (n < 0) {
                // With a full socket buffer the chunk and offset stay as they are, and the same
                // bytes are offered again on the next writable event.
                if (errno != EAGAIN && errno != EINTR)
                    fail(conn, std::string("send: ") + std::strerror(errno));
                continue;
            }
            // Must run before chunkSent moves, since that marks where the accepted bytes begin.
            conn.hash.Add(conn.chunk.data() + conn.chunkSent, static_cast<std::size_t>(n));
            conn.chunkSent += static_cast<std::size_t>(n);
            conn.offset += static_cast<std::uint64_t>(n);
            // Added to the previous due time and not to the present, so a late chunk is caught up
            // and the average rate holds. At 1000000 bytes per second, a chunk of 65536 moves due
            // by 65.536 ms.
            if (conn.chunkSent == conn.chunk.size() && rate > 0)
                conn.due += static_cast<std::int64_t>(static_cast<double>(conn.chunk.size()) * 1e9 / rate);
            if (conn.offset == bytes && conn.chunkSent == conn.chunk.size()) {
                // Set first, so that noteSent no longer sees this connection as sending. The
                // shutdown then ends just the sending side, and the socket can still be read for
                // the peer's close.
                conn.state = TConnection::Lingering;
                noteSent(); // before the shutdown: a tool may end at once on it, and its CPU time must still be read
                ::shutdown(conn.fd, SHUT_WR);
            }
        }
    }
    const std::int64_t closedAt = NowNs();
    // A client that reconnects after the end must find the port closed.
    if (listener >= 0)
        ::close(listener);

    std::uint64_t sent = 0;
    int failed = 0, closed = 0;
    std::string firstError;
    std::vector<std::uint64_t> hashes;
    // Runs in client order, so the hashes are combined in the same order whichever connection
    // ended first.
    for (TConnection& conn : conns) {
        sent += conn.offset;
        hashes.push_back(conn.hash.Value());
        // Only a connection whose peer closed after the last byte is a success; one that sent
        // everything but timed out while lingering has failed.
        if (conn.state == TConnection::Closed) {
            ++closed;
        } else {
            ++failed;
            if (firstError.empty())
                firstError = "client " + std::to_string(conn.stream.Client()) + " " + conn.error;
        }
        // Closes sockets still open after a timeout and does nothing for those already closed.
        conn.Close();
    }
    std::printf("sent=%" PRIu64 " checksum=%016" PRIx64 " clients=%d failed=%d peers_closed=%d replaced=%d"
                " dropped=%" PRIu64 " start_ns=%" PRId64 " sent_ns=%" PRId64 " closed_ns=%" PRId64
                " tool_cpu_start=%" PRId64 " tool_cpu_sent=%" PRId64 " clk_tck=%ld\n",
                sent, bench::CombinedChecksum(hashes), clients, failed, closed, replaced, dropped, start, sentAt,
                closedAt, toolCpuStart, toolCpuSent, ::sysconf(_SC_CLK_TCK));
    // Goes to standard error, so standard output keeps its single line of results.
    if (!firstError.empty())
        std::fprintf(stderr, "load_source: %d of %d connections failed; first: %s\n", failed, clients,
                     firstError.c_str());
    return failed == 0 ? 0 : 1;
}

} // namespace

// An exception ends with status 2, which keeps it apart from the 1 that Run returns for failed
// connections.
int main(int argc, char** argv) {
    try {
        return Run(bench::TOptions(argc, argv, {"tagged", "nodelay"}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load_source: %s\n", e.what());
        return 2;
    }
}
