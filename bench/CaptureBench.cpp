// Throughput of the receive path and the flush cycle, the two places every received byte passes.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "CaptureClock.h"
#include "CaptureFlow.h"
#include "uPacket.h"

namespace {
// Nothing here starts an event loop, so the benchmark calls FlushCycle itself once the free slots
// fall below the threshold; the measured time therefore includes those flushes.
void ReceiveChunks(benchmark::State& state) {
    const QByteArray chunk(static_cast<int>(state.range(0)), 'x');
    QTemporaryDir dir;
    TVantrelFields fields;
    QTimer timer;
    const QString out = dir.path();
    // Called for each chunk, so reading the clock and building the file name are part of the
    // measured cost.
    const auto name = [&] {
        return CaptureFileName(out, QStringLiteral("bnch"), GpsTimeOfUtc(UtcNow(), QStringLiteral("18")));
    };
    for (auto _ : state) {
        QueueReceivedChunk(chunk, name(), fields, timer);
        if (QueueFree() < UrgentBelowFreeSlots)
            FlushCycle(fields, timer);
    }
    // Runs after the timed loop, so it is not measured, but before dir is destroyed and its
    // directory removed.
    FlushCycle(fields, timer);
    state.SetBytesProcessed(state.iterations() * chunk.size());
}
BENCHMARK(ReceiveChunks)->Arg(64)->Arg(1460)->Arg(65536);

// One iteration queues 1000 chunks under one name, 1,460,000 bytes, then takes once; the byte
// count below multiplies by the same 1000.
void JoinAndTake(benchmark::State& state) {
    const QByteArray chunk(1460, 'y');
    const QString name = QStringLiteral("/cap/bnch001a_2024.cap");
    QString fn;
    QByteArray data;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            QueueAdd(name, chunk);
        QueueTake(fn, data);
        benchmark::DoNotOptimize(data.size());
    }
    state.SetBytesProcessed(state.iterations() * 1000 * chunk.size());
}
BENCHMARK(JoinAndTake);

// What the flush takes now: the same run, its chunks moved out for one writev instead of joined.
void TakeRun(benchmark::State& state) {
    const QByteArray chunk(1460, 'y');
    const QString name = QStringLiteral("/cap/bnch001a_2024.cap");
    // Declared outside the loop, so each iteration hands QueueTakeRun the same object again.
    TCaptureRun run;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            QueueAdd(name, chunk);
        QueueTakeRun(run);
        benchmark::DoNotOptimize(run.bytes);
    }
    state.SetBytesProcessed(state.iterations() * 1000 * chunk.size());
}
BENCHMARK(TakeRun);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
