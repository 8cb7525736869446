// Checks capture files against the streams load_source sent. The files, .cap and compressed .cap.gz alike, are read
// as one stream, in hour order (by the year before ".cap", then by name, an hour's .cap.gz before its .cap). One line on standard output: captured, identical (yes/no),
// checksum, complete (clients whose every byte arrived, in order), and where the first fault lies.
//   capture_check --bytes N [--seed S | --file F] [--clients K] FILE...
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "BenchOptions.h"
#include "BenchSocket.h"
#include "BenchStream.h"

namespace {

bool Compressed(const std::string& path) {
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

// An hour's .cap.gz holds what was written before its .cap was started again (after a restart): it comes first.
std::string HourOrderKey(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    const bool gz = Compressed(name);
    if (gz)
        name.resize(name.size() - 3);
    const std::size_t dot = name.rfind(".cap");
    const std::string year = dot != std::string::npos && dot >= 4 ? name.substr(dot - 4, 4) : std::string();
    return year + name + (gz ? '0' : '1');
}

// Reads fd to its end in buffer-sized pieces: take(bytes, n).
template <typename TTake>
void ReadRaw(int fd, const std::string& file, std::vector<unsigned char>& buffer, TTake take) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw bench::SystemError("read " + file);
        if (n == 0)
            break;
        take(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Inflates fd's gzip members, one after the other, as one stream: take(bytes, n).
template <typename TTake>
void ReadGzip(int fd, const std::string& file, std::vector<unsigned char>& buffer, TTake take) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw std::runtime_error("zlib cannot start for " + file);
    struct TEnd {
        z_stream* zs;
        ~TEnd() { inflateEnd(zs); }
    } end{&zs};
    std::vector<unsigned char> input(1 << 18);
    bool inMember = false;
    bool anyMember = false;
    ReadRaw(fd, file, input, [&](const unsigned char* p, std::size_t n) {
        zs.next_in = const_cast<Bytef*>(p);
        zs.avail_in = static_cast<uInt>(n);
        // Until the input is used up and inflate has no more output held back for want of room.
        for (;;) {
            if (zs.avail_in > 0)
                inMember = anyMember = true;
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(buffer.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = buffer.size() - zs.avail_out;
            if (produced > 0)
                take(buffer.data(), produced);
            if (rc == Z_STREAM_END) {
                // Concatenated members read as one stream.
                inMember = false;
                inflateReset(&zs);
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw std::runtime_error(file + " is not valid gzip: " + (zs.msg ? zs.msg : std::to_string(rc)));
            }
            if (zs.avail_in == 0 && zs.avail_out != 0)
                break;
        }
    });
    if (!anyMember)
        throw std::runtime_error(file + " is empty");
    if (inMember)
        throw std::runtime_error(file + " ends in the middle of a member");
}

// Calls take(bytes, n) for the files' contents in order, .cap.gz files inflated.
template <typename TTake>
void ReadAll(const std::vector<std::string>& files, TTake take) {
    std::vector<unsigned char> buffer(1 << 20);
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw bench::SystemError("open " + file);
        struct TClose {
            int fd;
            ~TClose() { ::close(fd); }
        } closer{fd};
        if (Compressed(file))
            ReadGzip(fd, file, buffer, take);
        else
            ReadRaw(fd, file, buffer, take);
    }
}

struct TClientCheck {
    explicit TClientCheck(bench::TSource s) : stream(std::move(s)) {}
    bench::TSource stream;
    std::uint64_t next = 0;     // offset of the next expected byte
    std::int64_t fault = -1;    // capture position of the first byte out of place
    bench::TStreamHash hash;
};

int Run(const bench::TOptions& options) {
    std::vector<std::string> files = options.Rest();
    if (!options.Has("bytes")) {
        std::fputs("capture_check --bytes N [--seed S | --file F] [--clients K] -- FILE...\n", stderr);
        return 2;
    }
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return HourOrderKey(a) < HourOrderKey(b); });
    const std::uint64_t bytes = options.Size("bytes", 0);
    const std::uint64_t seed = options.Size("seed", 1);
    const int clients = static_cast<int>(options.Size("clients", 1));
    if (clients < 1 || clients > bench::MaxTaggedClients)
        throw std::invalid_argument("--clients must be 1 to 64");
    const bool tagged = clients > 1 || options.Has("tagged");
    std::shared_ptr<const bench::TLoopedFile> file;
    if (options.Has("file")) {
        if (tagged)
            throw std::invalid_argument("--file checks one untagged stream: one client");
        file = std::make_shared<const bench::TLoopedFile>(options.Text("file"));
    }

    std::vector<TClientCheck> checks;
    for (int c = 0; c < clients; ++c)
        checks.emplace_back(bench::TSource(bench::TStream(seed, c, tagged), file));
    std::uint64_t captured = 0;
    std::int64_t foreignAt = -1; // first byte that belongs to no stream at all

    if (!tagged) {
        TClientCheck& only = checks.front();
        std::vector<unsigned char> expected;
        ReadAll(files, [&](const unsigned char* p, std::size_t n) {
            only.hash.Add(p, n);
            if (only.fault < 0) {
                const std::size_t valid =
                    only.next >= bytes ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes - only.next));
                expected.resize(valid);
                only.stream.Fill(only.next, expected.data(), valid);
                const auto diff = std::mismatch(p, p + valid, expected.begin());
                if (diff.first != p + n)
                    only.fault = static_cast<std::int64_t>(captured + static_cast<std::uint64_t>(diff.first - p));
                only.next += static_cast<std::uint64_t>(diff.first - p);
            }
            captured += n;
        });
    } else {
        ReadAll(files, [&](const unsigned char* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i, ++captured) {
                const int c = p[i] >> 2;
                if (c >= clients) {
                    if (foreignAt < 0)
                        foreignAt = static_cast<std::int64_t>(captured);
                    continue;
                }
                TClientCheck& check = checks[static_cast<std::size_t>(c)];
                check.hash.AddByte(p[i]);
                if (check.fault < 0) {
                    if (check.next < bytes && check.stream.Stream().At(check.next) == p[i])
                        ++check.next;
                    else
                        check.fault = static_cast<std::int64_t>(captured);
                }
            }
        });
    }

    int complete = 0;
    std::string firstFault;
    std::vector<std::uint64_t> hashes;
    for (const TClientCheck& check : checks) {
        hashes.push_back(check.hash.Value());
        if (check.fault < 0 && check.next == bytes) {
            ++complete;
        } else if (firstFault.empty()) {
            firstFault = "client_" + std::to_string(check.stream.Client()) + "_offset_" + std::to_string(check.next) +
                         (check.fault >= 0 ? "_altered_at_capture_byte_" + std::to_string(check.fault)
                                           : "_missing_the_rest");
        }
    }
    if (foreignAt >= 0 && firstFault.empty())
        firstFault = "foreign_byte_at_" + std::to_string(foreignAt);
    const bool identical = complete == clients && foreignAt < 0 && captured == bytes * static_cast<std::uint64_t>(clients);
    std::printf("captured=%" PRIu64 " identical=%s checksum=%016" PRIx64 " complete=%d/%d first_fault=%s files=%zu\n",
                captured, identical ? "yes" : "no", bench::CombinedChecksum(hashes), complete, clients,
                firstFault.empty() ? "none" : firstFault.c_str(), files.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(bench::TOptions(argc, argv, {"tagged"}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capture_check: %s\n", e.what());
        return 2;
    }
}
