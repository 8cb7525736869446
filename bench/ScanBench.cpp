#include "TFrameScanner.h"

#include <QFile>
#include <benchmark/benchmark.h>

#include <random>

namespace {

// Real frames of every protocol back to back, as a receiver's mixed output looks.
QByteArray MixedStream() {
    QByteArray stream;
    for (const char* name : {"rtcm3-2.log", "rtcm3.2.log", "ublox-zed-f9t-rtcm3.log", "ublox-zed-f9p_hpg1.11.log"}) {
        QFile file(QStringLiteral(VANTREL_BENCH_DATA "/gpsd/") + QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly))
            stream += file.readAll();
    }
    return stream;
}

QByteArray RandomBytes(qsizetype size) {
    std::mt19937 random(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

void Scan(benchmark::State& state, const QByteArray& stream) {
    TFrameScanner scanner;
    qint64 frames = 0;
    const auto count = [&frames](const TFrame&) { ++frames; };
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += 4096)
            scanner.Feed(stream.constData() + at, std::min<qsizetype>(4096, stream.size() - at), count);
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_ScanRealFrames(benchmark::State& state) {
    static const QByteArray stream = MixedStream();
    if (stream.isEmpty()) {
        state.SkipWithError("no sample streams");
        return;
    }
    Scan(state, stream);
}
BENCHMARK(BM_ScanRealFrames);

void BM_ScanRandomBytes(benchmark::State& state) {
    static const QByteArray stream = RandomBytes(1 << 20);
    Scan(state, stream);
}
BENCHMARK(BM_ScanRandomBytes);

// The worst a stream can do: every third byte starts a false RTCM 3 frame of the longest length, so each one
// costs a CRC over 1026 bytes before the scan resumes at its second byte.
void BM_ScanFalseLongestRtcmStorm(benchmark::State& state) {
    static const QByteArray stream = QByteArray("\xD3\x03\xFF", 3).repeated((1 << 20) / 3);
    Scan(state, stream);
}
BENCHMARK(BM_ScanFalseLongestRtcmStorm);

} // namespace

BENCHMARK_MAIN();
