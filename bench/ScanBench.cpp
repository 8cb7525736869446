#include "TContentInspector.h"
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

// False starts of the longest length: every third byte claims an RTCM 3 frame of 1029 bytes that is not there.
void BM_ScanFalseLongestRtcmStorm(benchmark::State& state) {
    static const QByteArray stream = QByteArray("\xD3\x03\xFF", 3).repeated((1 << 20) / 3);
    Scan(state, stream);
}
BENCHMARK(BM_ScanFalseLongestRtcmStorm);

// Every sixth byte claims a UBX frame with the longest payload accepted.
void BM_ScanFalseLongestUbxStorm(benchmark::State& state) {
    static const QByteArray stream = QByteArray("\xB5\x62\x02\x15\x00\x20", 6).repeated((1 << 20) / 6);
    Scan(state, stream);
}
BENCHMARK(BM_ScanFalseLongestUbxStorm);

// Every byte starts a sentence whose printable body runs past the longest length.
void BM_ScanDollarStorm(benchmark::State& state) {
    static const QByteArray stream = QByteArray(1 << 20, '$');
    Scan(state, stream);
}
BENCHMARK(BM_ScanDollarStorm);

// The whole inspection as the station runs it: one connection, 64 KiB chunks, a summary per hour and live totals.
void Inspect(benchmark::State& state, const QByteArray& stream) {
    constexpr qsizetype Chunk = 64 * 1024;
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < stream.size(); at += Chunk)
        chunks.push_back(stream.mid(at, Chunk));
    const QString file = QStringLiteral("hour");
    TArrival arrival;
    arrival.utc = EncodeDateTime(2024, 5, 1);
    arrival.clockSynchronised = true;
    TContentInspector inspector;
    qint64 frames = 0;
    for (auto _ : state) {
        for (const QByteArray& chunk : chunks)
            frames += inspector.Feed(1, chunk, file, arrival).frames;
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_InspectRealFrames(benchmark::State& state) {
    static const QByteArray stream = MixedStream().repeated(16);
    if (stream.isEmpty()) {
        state.SkipWithError("no sample streams");
        return;
    }
    Inspect(state, stream);
}
BENCHMARK(BM_InspectRealFrames);

// Only the RTCM 3 frames of the RTCM logs, back to back, as bench/rtcm_frames.py writes them for bench/run: the short
// observation messages that cost the most per byte.
void BM_InspectRtcmFrames(benchmark::State& state) {
    static const QByteArray stream = [] {
        QByteArray frames;
        for (const char* name : {"rtcm3-2.log", "rtcm3.2.log", "ublox-zed-f9t-rtcm3.log"}) {
            QFile file(QStringLiteral(VANTREL_BENCH_DATA "/gpsd/") + QString::fromLatin1(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray log = file.readAll();
            TFrameScanner scanner;
            scanner.Feed(log.constData(), log.size(), [&frames](const TFrame& frame) {
                if (frame.protocol == TProtocol::Rtcm3)
                    frames += frame.bytes;
            });
        }
        return frames.repeated(16);
    }();
    if (stream.isEmpty()) {
        state.SkipWithError("no sample streams");
        return;
    }
    Inspect(state, stream);
}
BENCHMARK(BM_InspectRtcmFrames);

void BM_InspectRandomBytes(benchmark::State& state) {
    static const QByteArray stream = RandomBytes(4 << 20);
    Inspect(state, stream);
}
BENCHMARK(BM_InspectRandomBytes);

} // namespace

BENCHMARK_MAIN();
