/*
 * Parses a helper's command line once, in a constructor that throws on input it cannot place, and
 * answers typed lookups from the stored text afterwards. Numbers are converted at lookup, so a
 * malformed one is reported only when Size or Number asks for it. Two clock helpers, both counting
 * in nanoseconds, let callers build deadlines and pauses.
 */
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Command-line options of the benchmark helpers: "--name value" pairs and bare "--flag"s.
namespace bench {

class TOptions {
public:
    // Only flags decides whether a name takes a value. A name missing from that set consumes the
    // next argument, even one with two dashes: without "tagged" in flags, "--seed --tagged" stores
    // "--tagged" as the seed.
    TOptions(int argc, char** argv, const std::set<std::string>& flags) {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--") {
                for (++i; i < argc; ++i)
                    FRest.emplace_back(argv[i]);
                break;
            }
            if (arg.rfind("--", 0) != 0)
                throw std::invalid_argument("unexpected argument " + arg);
            const std::string name = arg.substr(2);
            if (flags.count(name)) {
                FFlags.insert(name);
            } else if (i + 1 < argc) {
                // A repeated option keeps its last value.
                FValues[name] = argv[++i];
            } else {
                throw std::invalid_argument("missing value for " + arg);
            }
        }
    }

    bool Has(const std::string& name) const { return FValues.count(name) != 0 || FFlags.count(name) != 0; }

    // A bare flag has no text, so asking for one here gives the fallback although Has is true.
    std::string Text(const std::string& name, const std::string& fallback = {}) const {
        const auto it = FValues.find(name);
        return it == FValues.end() ? fallback : it->second;
    }

    // Accepts a plain number or one with a K, M or G suffix (powers of 1024), as in "64K" or "1G".
    std::uint64_t Size(const std::string& name, std::uint64_t fallback) const {
        if (!Has(name))
            return fallback;
        const std::string text = Text(name);
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (end == text.c_str())
            throw std::invalid_argument("--" + name + " wants a number, not " + text);
        const std::string suffix = end;
        if (suffix.empty())
            return value;
        // For "64K" strtoull stops at the K, and 64 << 10 gives 65536. The comparison is exact:
        // "64k" and "64KB" are rejected.
        if (suffix == "K")
            return value << 10;
        if (suffix == "M")
            return value << 20;
        if (suffix == "G")
            return value << 30;
        throw std::invalid_argument("--" + name + " has an unknown suffix: " + text);
    }

    double Number(const std::string& name, double fallback) const {
        if (!Has(name))
            return fallback;
        const std::string text = Text(name);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be a number, so "0.5s" is refused here.
        if (end == text.c_str() || *end != '\0')
            throw std::invalid_argument("--" + name + " wants a number, not " + text);
        return value;
    }

    const std::vector<std::string>& Rest() const { return FRest; }

private:
    std::map<std::string, std::string> FValues;
    std::set<std::string> FFlags;
    std::vector<std::string> FRest;
};

// Monotonic nanoseconds: comparable between the benchmark's processes on one machine.
inline std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void SleepNs(std::int64_t ns) {
    if (ns <= 0)
        return;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps only
    // for the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace bench
