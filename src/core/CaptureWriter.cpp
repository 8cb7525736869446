#include "CaptureWriter.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "CaptureCounters.h"
#include "ErrorText.h"
#include "Files.h"
#include "OutputFolder.h"

namespace {

QString SystemError(const char* what, const QString& name, int error) {
    return QLatin1String(what) + name + QStringLiteral(": ") + ErrorText(error);
}

int OpenForAppend(const QString& path) {
    int fd = -1;
    do
        fd = OpenFile(path, TOpenFor::Capture);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the pieces from the offset on, in batches the system takes at once; returns the bytes written and
// leaves the failure's errno in error.
qint64 WritePieces(int fd, const TCaptureRun& run, int& error) {
    const std::size_t limit = static_cast<std::size_t>(GatherLimit());
    std::vector<TBytesView> batch;
    batch.reserve(std::min<std::size_t>(run.pieces.size(), limit));
    qint64 written = 0;
    std::size_t next = 0;     // index of the first piece not yet in a batch
    qint64 skip = run.offset; // bytes of that piece already written
    while (next < run.pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < run.pieces.size() && batch.size() < limit; ++i) {
            const QByteArray& piece = run.pieces[i];
            const qint64 from = i == next ? skip : 0;
            batch.push_back({piece.constData() + from, piece.size() - from});
        }
        const qint64 n = WriteGathered(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return written;
        }
        written += n;
        // A short write is normal: move on to the first byte that did not go out.
        qint64 left = n;
        while (left > 0) {
            const qint64 rest = run.pieces[next].size() - skip;
            if (left < rest) {
                skip += left;
                left = 0;
            } else {
                left -= rest;
                skip = 0;
                ++next;
            }
        }
    }
    return written;
}
} // namespace

TAppendResult AppendToFile(const TCaptureRun& run, const TAppendWatcher& watcher) {
    TAppendResult result;
    const QString& path = run.fn;
    int fd = OpenForAppend(path);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // The open's own error would only say the folder is missing; what kept it from being made is the cause.
        QString reason;
        if (!MakeFolderFor(run.fn, reason)) {
            result.failure = FolderFailure(QFileInfo(run.fn).path(), reason);
            return result;
        }
        fd = OpenForAppend(path);
    }
    if (fd < 0) {
        result.failure = SystemError("Cannot open ", run.fn, errno);
        return result;
    }
    int error = 0;
    // The only writer of the file holds the site lock, so the end found here is where the bytes land.
    const qint64 at = watcher ? SeekToEnd(fd) : -1;
    result.written = WritePieces(fd, run, error);
    CaptureCounters.bytesWritten += result.written;
    if (watcher && result.written > 0)
        watcher(run, at, result.written);
    // What write took is the file's: a failing close (a network share reporting late) cannot say which bytes
    // are missing, and writing them again could double some, so they count as written and the failure is told.
    if (!CloseFile(fd) && errno != EINTR && error == 0)
        result.failure = SystemError("Cannot close ", run.fn, errno);
    if (error != 0)
        result.failure = SystemError("Cannot write ", run.fn, error);
    result.noSpace = IsOutOfSpace(error);
    result.complete = error == 0;
    return result;
}
