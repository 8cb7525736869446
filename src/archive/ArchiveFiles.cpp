/*
 * Reads file sizes and free space, and makes appends and replacements durable, on top of the file
 * calls from Files.h. A small owner class holds each descriptor and closes it on every way out.
 * Error messages are built from the current error text, so that text has to be read before a later
 * call can change it.
 */
#include "ArchiveFiles.h"

#include <QFileInfo>

#include "ErrorText.h"
#include "Files.h"
#include "Volume.h"
#include "uErrors.h"

namespace {
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0)
            CloseFile(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Close errors are reported: on some file systems a failed write shows only here.
    bool Close() {
        const int fd = FFd;
        // Forgotten before the close, so the destructor cannot close the same number again.
        FFd = -1;
        return CloseFile(fd);
    }

private:
    int FFd;
};
} // namespace

QString ErrnoText() {
    return LastErrorText();
}

qint64 SizeOrMissing(const QString& path) {
    const TPathInfo info = PathInfo(path);
    // A folder counts as missing too. An empty file gives 0, so callers test for >= 0.
    if (!info.exists || !info.isRegular)
        return -1;
    return info.size;
}

bool SyncFileData(const QString& path, QString* error) {
    TFd fd(OpenFile(path, TOpenFor::Reading));
    if (fd.Get() < 0 || !SyncData(fd.Get())) {
        if (error)
            *error = ErrnoText();
        return false;
    }
    return true;
}

void SyncFolder(const QString& folder) {
    TFd fd(OpenFile(folder.isEmpty() ? QStringLiteral(".") : folder, TOpenFor::Folder));
    if (fd.Get() >= 0)
        SyncAll(fd.Get());
}

void AppendDurably(const QString& path, const QByteArray& line) {
    TFd fd(OpenFile(path, TOpenFor::Record));
    if (fd.Get() < 0)
        throw EInOutError(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + ErrnoText());
    QByteArray bytes = line;
    // In a file of 6 bytes, byte 5 is read; if it is not a line end, one goes in front of the new
    // bytes in the same write. An empty file or a failed read adds nothing.
    if (const qint64 size = OpenFileSize(fd.Get()); size > 0) {
        char last = '\n';
        if (ReadFileAt(fd.Get(), &last, 1, size - 1) == 1 && last != '\n')
            bytes.prepend('\n');
    }
    if (!WriteAllTo(fd.Get(), bytes.constData(), bytes.size()) || !SyncData(fd.Get()))
        throw EInOutError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + ErrnoText());
    if (!fd.Close())
        throw EInOutError(QStringLiteral("Cannot close ") + path + QStringLiteral(": ") + ErrnoText());
}

void ReplaceDurably(const QString& path, const QByteArray& content) {
    const QString temp = path + QStringLiteral(".tmp");
    {
        TFd fd(OpenFile(temp, TOpenFor::Replacing));
        if (fd.Get() < 0)
            throw EInOutError(QStringLiteral("Cannot open ") + temp + QStringLiteral(": ") + ErrnoText());
        // Close is reached only after write and sync have succeeded, and the rename below only
        // after all three, so path never comes to name half-written content.
        if (!WriteAllTo(fd.Get(), content.constData(), content.size()) || !SyncData(fd.Get()) || !fd.Close()) {
            // Taken before the removal, which may change errno.
            const QString reason = ErrnoText();
            RemoveFileName(temp);
            throw EInOutError(QStringLiteral("Cannot write ") + temp + QStringLiteral(": ") + reason);
        }
    }
    if (!ReplaceFileName(temp, path)) {
        const QString reason = ErrnoText();
        RemoveFileName(temp);
        throw EInOutError(QStringLiteral("Cannot replace ") + path + QStringLiteral(": ") + reason);
    }
    SyncFolder(QFileInfo(path).path());
}

bool RenameNoReplace(const QString& from, const QString& to) {
    return RenameUnlessTaken(from, to);
}

qint64 FreeBytesOf(const QString& folder) {
    return VolumeFreeBytes(folder.isEmpty() ? QStringLiteral(".") : folder);
}
