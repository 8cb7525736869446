// Compression of a completed hour: the earlier zlib stream (one member, level 6, 256 KiB steps) against libdeflate in
// 4 MiB members at several levels, on data like a station's and on random bytes. Prints a Markdown table.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// Framed binary messages of a few kinds whose bodies change a little from epoch to epoch.
Bytes StationLike(size_t size) {
    Bytes out;
    out.reserve(size + 512);
    // The fixed seed makes every run build the same bytes, so results from separate runs can be
    // compared.
    std::mt19937 random(12);
    uint32_t epoch = 0;
    while (out.size() < size) {
        for (uint16_t kind : {1004, 1012, 1033, 1077, 1087}) {
            // Each kind keeps one length throughout: 1004 % 160 is 44, so that message has 84
            // bytes, and 1087 gives 167.
            const size_t length = 40 + kind % 160;
            Bytes message(length);
            message[0] = 0xd3;
            // The length field leaves out the three bytes before the body and the three after it:
            // 84 bytes are written as 78, high byte first.
            message[1] = static_cast<unsigned char>((length - 6) >> 8);
            message[2] = static_cast<unsigned char>(length - 6);
            message[3] = static_cast<unsigned char>(kind >> 8);
            message[4] = static_cast<unsigned char>(kind);
            for (int i = 0; i < 4; ++i)
                message[5 + i] = static_cast<unsigned char>(epoch >> (24 - 8 * i));
            // The filler depends only on position and kind, so a message repeats most of the
            // previous one of its kind and gives the compressor long matches.
            for (size_t i = 9; i < length - 3; ++i)
                message[i] = static_cast<unsigned char>((i * 7 + kind) & 0xff);
            // Four random bytes land between index 9 and length - 4, so the header, the epoch and
            // the last three bytes stay untouched. Positions may coincide.
            for (int i = 0; i < 4; ++i)
                message[9 + random() % (length - 12)] = static_cast<unsigned char>(random());
            for (size_t i = length - 3; i < length; ++i)
                message[i] = static_cast<unsigned char>(random());
            out.insert(out.end(), message.begin(), message.end());
        }
        ++epoch;
    }
    // The loop adds whole rounds of five messages and overshoots, so the last message may be cut
    // here to give exactly the requested size.
    out.resize(size);
    return out;
}

Bytes Random(size_t size) {
    Bytes out(size);
    std::mt19937_64 random(11);
    // Only whole groups of eight are filled; a remainder would stay zero. main asks for whole MiB,
    // so there is none.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = random();
        for (int k = 0; k < 8; ++k)
            out[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

size_t Zlib(const Bytes& in) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer around a 32 KiB
    // window.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    const size_t block = 256 * 1024;
    Bytes out(block);
    size_t total = 0;
    // There is no test here because the end is decided by the flush mode; empty input still gets
    // one Z_FINISH round.
    for (size_t at = 0;;) {
        const size_t n = std::min(block, in.size() - at);
        zs.next_in = const_cast<unsigned char*>(in.data() + at);
        zs.avail_in = static_cast<uInt>(n);
        at += n;
        const int flush = at == in.size() ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room. The buffer is overwritten each time, as only the size counts.
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(block);
            deflate(&zs, flush);
            total += block - zs.avail_out;
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&zs);
    return total;
}

// Every member is a complete gzip stream and matches never reach back into the one before. One
// compressor and one buffer, sized for the worst case of a full member, serve them all.
size_t Deflate(const Bytes& in, int level) {
    const size_t member = 4 * 1024 * 1024;
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_gzip_compress_bound(c, member));
    size_t total = 0;
    // 10 MiB would become members of 4, 4 and 2 MiB.
    for (size_t at = 0; at < in.size(); at += member)
        total += libdeflate_gzip_compress(c, in.data() + at, std::min(member, in.size() - at), out.data(), out.size());
    libdeflate_free_compressor(c);
    return total;
}
} // namespace

int main(int argc, char** argv) {
    const size_t size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256) * 1024 * 1024;
    std::printf("| Data | Compressor | Level | MB/s | Ratio (compressed / original) |\n|---|---|---:|---:|---:|\n");
    for (const char* kind : {"station-like", "random"}) {
        // Built outside the timed part and shared by all rows of this kind.
        const Bytes data = std::string(kind) == "random" ? Random(size) : StationLike(size);
        const auto row = [&](const char* name, int level, auto&& run) {
            const auto start = std::chrono::steady_clock::now();
            const size_t packed = run();
            const double seconds = Seconds(start);
            // Speed is original bytes per second in units of 1e6, not MiB; a ratio below 1 means
            // the data shrank.
            std::printf("| %s | %s | %d | %.0f | %.3f |\n", kind, name, level, data.size() / seconds / 1e6,
                        static_cast<double>(packed) / data.size());
            std::fflush(stdout);
        };
        // The level here is only a label and has to match the 6 fixed inside Zlib.
        row("zlib (before)", 6, [&] { return Zlib(data); });
        for (int level : {1, 6, 9, 12})
            row("libdeflate, 4 MiB members", level, [&] { return Deflate(data, level); });
    }
}
