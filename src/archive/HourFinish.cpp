/*
 * Brings the files of a completed hour to their final form and reports the final name, the
 * uncompressed size and the hash. FinishHourFile looks at which of the plain, closing and gzip
 * files exist and picks hashing, compressing or cleaning up from that, so a repeated call carries
 * on from what an interrupted one left. Compression works on a temporary copy and deletes its
 * source last. The result says done only when size and hash are known or the hour has no file.
 */
#include "HourFinish.h"

#include "TSha256.h"
#include <QFile>
#include <QFileInfo>

#include "ArchiveFiles.h"
#include "Files.h"
#include "TGzipper.h"

QString ClosingFileOf(const QString& capFile) {
    return capFile + QStringLiteral(".closing");
}

QString GzipFileOf(const QString& capFile) {
    return capFile + QStringLiteral(".gz");
}

namespace {
bool HashPlain(const QString& file, TFinishResult& result, const std::atomic<bool>* cancel) {
    // Synced before hashing, so a hash is reported only for data already forced to the disk.
    QString error;
    if (!SyncFileData(file, &error)) {
        result.problems << QStringLiteral("cannot sync ") + file + QStringLiteral(": ") + error;
        return false;
    }
    TSha256 hash;
    const qint64 n = TGzipper::HashFile(file, hash, error, cancel);
    if (n < 0) {
        result.problems << error;
        return false;
    }
    result.finalFile = file;
    result.bytes = n;
    result.sha256 = hash.result().toHex();
    return true;
}

// A plain hour is not read back when the hash kept as it was written still covers the whole file.
bool HashPlainOrKnown(const TFinishTask& task, const TKnownDigest& known, TFinishResult& result,
                      const std::atomic<bool>* cancel) {
    if (known.bytes < 0)
        return HashPlain(task.capFile, result, cancel);
    QString error;
    // The sync is still needed: the kept hash saves only the reading.
    if (!SyncFileData(task.capFile, &error)) {
        result.problems << QStringLiteral("cannot sync ") + task.capFile + QStringLiteral(": ") + error;
        return false;
    }
    if (SizeOrMissing(task.capFile) != known.bytes)
        return HashPlain(task.capFile, result, cancel); // late bytes came after the hand-out
    result.finalFile = task.capFile;
    result.bytes = known.bytes;
    result.sha256 = known.sha256;
    return true;
}

bool HashGzip(const QString& file, TFinishResult& result, const std::atomic<bool>* cancel) {
    TSha256 hash;
    QString error;
    qint64 n = 0;
    // Count and hash are of the inflated bytes, so they equal those of the same hour kept plain.
    if (!TGzipper::Inflate(file, &hash, n, error, cancel)) {
        result.problems << error;
        return false;
    }
    result.finalFile = file;
    result.bytes = n;
    result.sha256 = hash.result().toHex();
    return true;
}

// Adds the closing file as a new member. False with the reason; the old NAME.cap.gz is then untouched.
bool Compress(const QString& closing, const QString& gz, int level, TFinishResult& result,
              const std::atomic<bool>* cancel) {
    QString error;
    if (!SyncFileData(closing, &error)) {
        result.problems << QStringLiteral("cannot sync ") + closing + QStringLiteral(": ") + error;
        return false;
    }
    const qint64 size = SizeOrMissing(closing);
    const qint64 gzSize = SizeOrMissing(gz);
    const bool hadGz = gzSize >= 0;
    // Takes in the old content first and then, in WriteWithMember, the bytes of the closing file,
    // so it ends as the hash of both in order. Old content of 1000 bytes and a closing file of 500
    // must read back as 1500.
    TSha256 expected;
    qint64 expectedBytes = 0;
    if (hadGz && !TGzipper::Inflate(gz, &expected, expectedBytes, error, cancel)) {
        result.problems << error;
        return false;
    }
    const QString temp = gz + QStringLiteral(".tmp");
    if (!TGzipper::WriteWithMember(hadGz ? gz : QString(), closing, size, temp, &expected, error, cancel, level)) {
        QFile::remove(temp);
        result.problems << error;
        return false;
    }
    expectedBytes += size;
    TSha256 check;
    qint64 checkBytes = 0;
    if (!TGzipper::Inflate(temp, &check, checkBytes, error, cancel)) {
        QFile::remove(temp);
        result.problems << QStringLiteral("read-back failed: ") + error;
        return false;
    }
    const QByteArray sha = check.result();
    if (checkBytes != expectedBytes || sha != expected.result()) {
        QFile::remove(temp);
        result.problems << QStringLiteral("read-back of ") + temp + QStringLiteral(" does not match its source");
        return false;
    }
    if (!ReplaceFileName(temp, gz)) {
        result.problems << QStringLiteral("cannot rename ") + temp + QStringLiteral(": ") + ErrnoText();
        QFile::remove(temp);
        return false;
    }
    const QString folder = QFileInfo(gz).path();
    SyncFolder(folder);
    // Only now, with the member on the disk under its final name, may its source go.
    QFile::remove(closing);
    SyncFolder(folder);
    result.compressed = true;
    result.compressedFrom = size;
    // Only the growth counts: a file going from 400 to 700 bytes gives 300. A missing old file is
    // -1 and counts as 0.
    result.compressedTo = SizeOrMissing(gz) - qMax<qint64>(gzSize, 0);
    result.finalFile = gz;
    result.bytes = checkBytes;
    result.sha256 = sha.toHex();
    return true;
}
} // namespace

TFinishResult FinishHourFile(const TFinishTask& task, const std::atomic<bool>* cancel, const TKnownDigest& known) {
    TFinishResult result;
    const QString& cap = task.capFile;
    const QString closing = ClosingFileOf(cap);
    const QString gz = GzipFileOf(cap);
    const bool hasClosing = SizeOrMissing(closing) >= 0;

    if (hasClosing) {
        const qint64 gzNow = SizeOrMissing(gz);
        // A size other than the one seen at hand-out means this member was added before an interruption.
        const bool committed = gzNow >= 0 && gzNow != task.gzBefore;
        if (committed) {
            QFile::remove(closing);
            SyncFolder(QFileInfo(closing).path());
        } else if (!Compress(closing, gz, task.gzipLevel, result, cancel)) {
            // A cancelled run leaves the closing file in place with done false, and the next run
            // starts the compression again.
            if (cancel && cancel->load())
                return result;
            // The bytes go back under their own name, unless late bytes took it meanwhile.
            if (!RenameNoReplace(closing, cap))
                return result;
            result.problems << cap + QStringLiteral(" stays uncompressed");
            result.done = HashPlain(cap, result, cancel);
            return result;
        }
        // Compress has already filled in the result; only a member added by an earlier run still
        // needs its hash.
        if (!result.compressed && !HashGzip(gz, result, cancel))
            return result;
        result.done = true;
        return result;
    }
    if (!task.gzip && SizeOrMissing(cap) >= 0) {
        result.done = HashPlainOrKnown(task, known, result, cancel);
        return result;
    }
    if (SizeOrMissing(gz) >= 0) {
        result.done = HashGzip(gz, result, cancel);
        return result;
    }
    // A gzip task gets here when its bytes are still under the plain name, for example after an
    // earlier run moved them back and was interrupted.
    if (SizeOrMissing(cap) >= 0) {
        result.done = HashPlain(cap, result, cancel);
        return result;
    }
    result.done = true; // an hour without a file
    return result;
}
