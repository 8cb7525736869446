/*
 * Keeps a running hash for the last few capture files, fed by the writer's reports. An entry
 * either follows its writes, is catching up, or is broken. When a write report asks for catching
 * up, the caller fetches the round, has it hashed on the worker and hands it back, and the answer
 * says whether another round is needed. Taking a digest ends its entry. While a round runs, its
 * progress belongs to the worker, so the catchingUp flag is tested before the progress is read.
 */
#include "TRunningDigests.h"

#include <algorithm>

#include "ArchiveFiles.h"
#include "TGzipper.h"
#include "uPacket.h"

namespace {
constexpr int KeptFiles = 3;                          // the current hour, the one before, and a spare
constexpr qint64 InlineGap = qint64(4) * 1024 * 1024; // what a catch-up leaves to read on the event loop
} // namespace

// Starts a file over as the newest entry; with A, B and C kept, a new D drops A. The new progress
// object also marks any round still running for the old one as stale, since rounds are recognised
// by their pointer.
TRunningDigests::TEntry& TRunningDigests::Fresh(const QString& file) {
    FOrder.removeAll(file);
    FOrder << file;
    while (FOrder.size() > KeptFiles)
        FEntries.remove(FOrder.takeFirst());
    TEntry& entry = FEntries[file];
    entry = TEntry{};
    entry.progress = std::make_shared<TProgress>();
    return entry;
}

bool TRunningDigests::NoteWritten(const TCaptureRun& run, qint64 at, qint64 written) {
    auto it = FEntries.find(run.fn);
    // With 1000 bytes hashed, a write at 1200 means the hash no longer matches the file, so it
    // starts over.
    if (it == FEntries.end() || (!it->catchingUp && !it->broken && at != it->progress->bytes)) {
        // A file this run has not written from its start, or whose bytes came from elsewhere or went: what
        // counts is the file as it is on the disk.
        TEntry& entry = Fresh(run.fn);
        if (at != 0) {
            entry.catchingUp = true;
            return true;
        }
        // Fresh has changed the table, so the earlier iterator is no longer valid.
        it = FEntries.find(run.fn);
    }
    TEntry& entry = it.value();
    if (entry.catchingUp || entry.broken)
        return false; // the catch-up reads these bytes from the file
    qint64 left = written;
    // The offset applies to the first piece only. With pieces of 100 and 50 bytes, offset 30 and
    // 90 written, 70 bytes come from the first and 20 from the second.
    qint64 from = run.offset;
    for (const QByteArray& piece : run.pieces) {
        if (left <= 0)
            break;
        const qint64 n = std::min<qint64>(left, piece.size() - from);
        entry.progress->hash.addData(QByteArrayView(piece.constData() + from, n));
        left -= n;
        from = 0;
    }
    entry.progress->bytes += written;
    return false;
}

TRunningDigests::TCatchUp TRunningDigests::CatchUpOf(const QString& file) const {
    return TCatchUp{file, FEntries.value(file).progress};
}

TRunningDigests::TRound TRunningDigests::CaughtUp(const TCatchUp& round, bool ok) {
    auto it = FEntries.find(round.file);
    if (it == FEntries.end() || it->progress != round.progress || !it->catchingUp)
        return TRound::Stale;
    TEntry& entry = it.value();
    TProgress& progress = *entry.progress;
    const qint64 size = SizeOrMissing(round.file);
    if (!ok || size < progress.bytes) {
        entry.catchingUp = false;
        entry.broken = true;
        return TRound::Broken;
    }
    // catchingUp stays set, so writes are still left to the next round. With 10 MiB on the disk, 5
    // hashed means another round, while 7 hashed leaves 3 to read here.
    if (size - progress.bytes > InlineGap)
        return TRound::Again;
    QString error;
    entry.catchingUp = false;
    // The main thread is the only writer, so the file ends where this read ends.
    if (!HashFrom(round.file, progress, error, nullptr) || progress.bytes != size) {
        entry.broken = true;
        return TRound::Broken;
    }
    return TRound::Caught;
}

std::optional<TRunningDigests::TDigest> TRunningDigests::Take(const QString& file, qint64 size, qint64 readLimit) {
    auto it = FEntries.find(file);
    if (it == FEntries.end() || it->broken)
        return std::nullopt;
    TProgress& progress = *it->progress;
    if (it->catchingUp) {
        QString error;
        // The limit is checked before reading, so a long remainder costs no time.
        if (size - progress.bytes > readLimit || !HashFrom(file, progress, error, nullptr))
            return std::nullopt;
        it->catchingUp = false;
    }
    if (progress.bytes != size)
        return std::nullopt;
    // Made before the erase, which may free the progress. Asking for the result closes the hash to
    // further bytes, so the entry cannot go on.
    const TDigest digest{progress.bytes, progress.hash.result().toHex()};
    FEntries.erase(it);
    FOrder.removeAll(file);
    return digest;
}

std::optional<TRunningDigests::TDigest> TRunningDigests::TakeFollowed(const QString& file, qint64 size) {
    auto it = FEntries.find(file);
    if (it == FEntries.end() || it->broken || it->catchingUp || it->progress->bytes != size)
        return std::nullopt;
    return Take(file, size, 0);
}

void TRunningDigests::TakeFrom(TRunningDigests& other) {
    for (const QString& file : std::as_const(other.FOrder)) {
        const TEntry entry = other.FEntries.value(file);
        // A file left out here is unknown to this set, so its next write past the start begins a
        // new catch-up.
        if (entry.catchingUp || entry.broken)
            continue;
        // The progress is shared, not copied; clearing the other set below leaves this one as its
        // only feeder.
        Fresh(file) = entry;
    }
    other.FEntries.clear();
    other.FOrder.clear();
}

bool TRunningDigests::HashFrom(const QString& file, TProgress& progress, QString& error,
                               const std::atomic<bool>* cancel) {
    return TGzipper::HashFileFrom(file, progress.bytes, progress.hash, progress.bytes, error, cancel);
}
