#pragma once

#include "TSha256.h"
#include <QString>
#include <QtGlobal>
#include <atomic>

// Gzip files as the hour archive writes and checks them. Each call works in blocks, checks `cancel`
// between them and holds no more than a few blocks in memory.
class TGzipper {
public:
    // Feeds the decompressed bytes of every member of the file to `hash` (when given). False with the
    // reason when the file cannot be read, is not complete, valid gzip, or the work was cancelled.
    static bool Inflate(const QString& gzPath, TSha256* hash, qint64& bytes, QString& error,
                        const std::atomic<bool>* cancel = nullptr);
    static constexpr int MinLevel = 1;
    static constexpr int MaxLevel = 12;
    static constexpr int DefaultLevel = 6;
    // Input bytes per member: the compressor takes whole buffers, so this bounds the memory it holds.
    static constexpr qint64 MemberBytes = 4 * 1024 * 1024;

    // Writes `target`: the bytes of `existingGz` unchanged (when not empty), then the first `size` bytes of
    // `source` as new members of at most MemberBytes each, which are also fed to `hash`. The target is synced
    // to the disk. `level` from MinLevel (fastest) to MaxLevel (smallest).
    static bool WriteWithMember(const QString& existingGz, const QString& source, qint64 size, const QString& target,
                                TSha256* hash, QString& error, const std::atomic<bool>* cancel = nullptr,
                                int level = DefaultLevel);
    // Feeds the file's bytes to `hash`; the count read, or -1 with the reason.
    static qint64 HashFile(const QString& file, TSha256& hash, QString& error,
                           const std::atomic<bool>* cancel = nullptr);
    // Feeds the file's bytes from offset `from` on to `hash`, adding each block to `fed` as it is fed, so that
    // `fed` counts exactly what `hash` took, also after a failure. False with the reason.
    static bool HashFileFrom(const QString& file, qint64 from, TSha256& hash, qint64& fed, QString& error,
                             const std::atomic<bool>* cancel = nullptr);
};
