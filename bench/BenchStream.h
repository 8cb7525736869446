#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The benchmark's load streams. Every byte is a pure function of (seed, client, offset), so the checker can
// regenerate any stretch of any stream without replaying it from the start.
namespace bench {

__extension__ typedef unsigned __int128 TUint128;

constexpr std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Tagged streams carry the client number in the top six bits of every byte, so a capture that interleaves many
// connections at arbitrary byte boundaries can still be split back into its streams byte by byte.
constexpr int MaxTaggedClients = 64;

class TStream {
public:
    TStream(std::uint64_t seed, int client, bool tagged)
        : FKey(Mix(seed ^ Mix(static_cast<std::uint64_t>(client) + 1))), FClient(client), FTagged(tagged) {}

    unsigned char At(std::uint64_t offset) const {
        if (FTagged)
            return static_cast<unsigned char>((FClient << 2) | ((Word(offset / 32) >> (2 * (offset % 32))) & 3));
        return static_cast<unsigned char>(Word(offset / 8) >> (8 * (offset % 8)));
    }

    void Fill(std::uint64_t offset, unsigned char* out, std::size_t n) const {
        std::size_t i = 0;
        if (!FTagged) {
            for (; i < n && (offset + i) % 8 != 0; ++i)
                out[i] = At(offset + i);
            for (; i + 8 <= n; i += 8) {
                const std::uint64_t w = Word((offset + i) / 8);
                for (int b = 0; b < 8; ++b)
                    out[i + b] = static_cast<unsigned char>(w >> (8 * b));
            }
        }
        for (; i < n; ++i)
            out[i] = At(offset + i);
    }

    int Client() const { return FClient; }

private:
    // One 64x64->128 multiply a word keeps generation well ahead of a loopback socket.
    std::uint64_t Word(std::uint64_t index) const {
        const std::uint64_t x = FKey + index * 0xD6E8FEB86659FD93ull;
        const TUint128 product = static_cast<TUint128>(x) * (x ^ 0xA0761D6478BD642Full);
        return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
    }

    std::uint64_t FKey;
    int FClient;
    bool FTagged;
};

// A file's bytes sent over and over: byte i of the stream is byte i mod size of the file, so a real station's frames
// can stand in for the seeded stream at any length.
class TLoopedFile {
public:
    explicit TLoopedFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + path);
        FBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (FBytes.empty())
            throw std::runtime_error(path + " is empty");
    }

    void Fill(std::uint64_t offset, unsigned char* out, std::size_t n) const {
        std::size_t at = static_cast<std::size_t>(offset % FBytes.size());
        while (n > 0) {
            const std::size_t take = std::min(n, FBytes.size() - at);
            std::memcpy(out, FBytes.data() + at, take);
            out += take;
            n -= take;
            at = 0;
        }
    }

private:
    std::vector<unsigned char> FBytes;
};

// What a connection sends: the seeded stream, or a looped file when one is given (one connection, untagged).
class TSource {
public:
    TSource(TStream stream, std::shared_ptr<const TLoopedFile> file) : FStream(stream), FFile(std::move(file)) {}

    void Fill(std::uint64_t offset, unsigned char* out, std::size_t n) const {
        if (FFile)
            FFile->Fill(offset, out, n);
        else
            FStream.Fill(offset, out, n);
    }

    const TStream& Stream() const { return FStream; }
    int Client() const { return FStream.Client(); }

private:
    TStream FStream;
    std::shared_ptr<const TLoopedFile> FFile;
};

// A 64-bit checksum of a byte sequence that does not depend on how the sequence was cut into pieces.
class TStreamHash {
public:
    void Add(const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        for (; i < n && FCount != 0; ++i)
            AddByte(p[i]);
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w = 0;
            for (int b = 0; b < 8; ++b)
                w |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
            AddWord(w);
        }
        for (; i < n; ++i)
            AddByte(p[i]);
    }

    void AddByte(unsigned char b) {
        FPending |= static_cast<std::uint64_t>(b) << (8 * FCount);
        if (++FCount == 8) {
            AddWord(FPending);
            FPending = 0;
            FCount = 0;
        }
    }

    std::uint64_t Value() const { return Mix(FState ^ Mix(FPending + FLength)); }
    std::uint64_t Length() const { return FLength + static_cast<std::uint64_t>(FCount); }

private:
    void AddWord(std::uint64_t w) {
        const std::uint64_t x = (FState ^ w) * 0x4CF5AD432745937Full;
        FState = (x << 29 | x >> 35) + 0x52DCE729ull;
        FLength += 8;
    }

    std::uint64_t FState = 0x243F6A8885A308D3ull;
    std::uint64_t FPending = 0;
    int FCount = 0;
    std::uint64_t FLength = 0;
};

// One figure for a set of streams: client 0's own hash when alone, else a hash of the hashes in client order.
inline std::uint64_t CombinedChecksum(const std::vector<std::uint64_t>& perClient) {
    if (perClient.size() == 1)
        return perClient.front();
    TStreamHash all;
    for (const std::uint64_t h : perClient)
        for (int b = 0; b < 8; ++b)
            all.AddByte(static_cast<unsigned char>(h >> (8 * b)));
    return all.Value();
}

} // namespace bench
