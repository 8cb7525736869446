#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <optional>

#include "TSha256.h"

struct TCaptureRun;

// The SHA-256 and size of the capture files being written, kept as their bytes go out, so that an hour can be
// recorded at exit without reading a file of several GB back. A file that already had bytes when this run
// first wrote to it (a restart within its hour) is caught up on the worker: its bytes on the disk are hashed
// there, and from then on the running hash follows the writes again.
class TRunningDigests {
public:
    struct TDigest {
        qint64 bytes = 0;
        QByteArray sha256; // hex
    };
    // A hash and how many bytes of the file it covers. During a round of catching up only the worker touches it.
    struct TProgress {
        TSha256 hash;
        qint64 bytes = 0;
    };
    struct TCatchUp {
        QString file;
        std::shared_ptr<TProgress> progress;
    };
    enum class TRound {
        Stale,  // the file was started over or given up since: nothing to do
        Again,  // the file grew meanwhile by more than is worth reading inline: another round
        Caught, // the hash follows the writes again
        Broken, // the file could not be read: no digest for it in this run
    };

    // Every append to a capture file, as the writer reports it. True when the file now needs catching up.
    bool NoteWritten(const TCaptureRun& run, qint64 at, qint64 written);
    TCatchUp CatchUpOf(const QString& file) const;
    // A round ended on the worker, its progress fed up to where it got; `ok` false when it could not read.
    TRound CaughtUp(const TCatchUp& round, bool ok);
    // The digest of the file when it covers exactly `size` bytes, reading at most `readLimit` bytes of a
    // catch-up that did not finish; the running hash ends with it. Only while no round runs on the worker.
    std::optional<TDigest> Take(const QString& file, qint64 size, qint64 readLimit);
    // The digest of a file whose hash follows its writes and covers exactly `size` bytes, without reading
    // anything; the running hash ends with it. Safe while a round runs on the worker (that file gets none).
    std::optional<TDigest> TakeFollowed(const QString& file, qint64 size);
    // Takes over the files that follow their writes from another set; files being caught up start over.
    void TakeFrom(TRunningDigests& other);

    // Hashes the file from `progress.bytes` on to its end. False with the reason; the progress always holds
    // the hash of exactly the bytes it counts.
    static bool HashFrom(const QString& file, TProgress& progress, QString& error, const std::atomic<bool>* cancel);

private:
    struct TEntry {
        std::shared_ptr<TProgress> progress;
        bool catchingUp = false;
        bool broken = false; // the file could not be read back: no digest for it in this run
    };
    TEntry& Fresh(const QString& file);

    QHash<QString, TEntry> FEntries;
    QStringList FOrder; // oldest first; only the last few files are kept
};
