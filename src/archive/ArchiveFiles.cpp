#include "ArchiveFiles.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrorText.h"
#include "Volume.h"
#include "uErrors.h"

namespace {
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Close errors are reported: on some file systems a failed write shows only here.
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

bool WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
} // namespace

QString ErrnoText() {
    return LastErrorText();
}

qint64 SizeOrMissing(const QString& path) {
    struct stat info {};
    if (::stat(Native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<qint64>(info.st_size);
}

bool SyncFileData(const QString& path, QString* error) {
    TFd fd(::open(Native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fdatasync(fd.Get()) != 0) {
        if (error)
            *error = ErrnoText();
        return false;
    }
    return true;
}

void SyncFolder(const QString& folder) {
    TFd fd(::open(Native(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        ::fsync(fd.Get());
}

void AppendDurably(const QString& path, const QByteArray& line) {
    TFd fd(::open(Native(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        throw EInOutError(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + ErrnoText());
    QByteArray bytes = line;
    struct stat info {};
    if (::fstat(fd.Get(), &info) == 0 && info.st_size > 0) {
        char last = '\n';
        if (::pread(fd.Get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
            bytes.prepend('\n');
    }
    if (!WriteAll(fd.Get(), bytes.constData(), bytes.size()) || ::fdatasync(fd.Get()) != 0)
        throw EInOutError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + ErrnoText());
    if (!fd.Close())
        throw EInOutError(QStringLiteral("Cannot close ") + path + QStringLiteral(": ") + ErrnoText());
}

void ReplaceDurably(const QString& path, const QByteArray& content) {
    const QString temp = path + QStringLiteral(".tmp");
    {
        TFd fd(::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.Get() < 0)
            throw EInOutError(QStringLiteral("Cannot open ") + temp + QStringLiteral(": ") + ErrnoText());
        if (!WriteAll(fd.Get(), content.constData(), content.size()) || ::fdatasync(fd.Get()) != 0 || !fd.Close()) {
            const QString reason = ErrnoText();
            ::unlink(Native(temp).constData());
            throw EInOutError(QStringLiteral("Cannot write ") + temp + QStringLiteral(": ") + reason);
        }
    }
    if (::rename(Native(temp).constData(), Native(path).constData()) != 0) {
        const QString reason = ErrnoText();
        ::unlink(Native(temp).constData());
        throw EInOutError(QStringLiteral("Cannot replace ") + path + QStringLiteral(": ") + reason);
    }
    SyncFolder(QFileInfo(path).path());
}

bool RenameNoReplace(const QString& from, const QString& to) {
    return ::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) == 0;
}

qint64 FreeBytesOf(const QString& folder) {
    return VolumeFreeBytes(folder.isEmpty() ? QStringLiteral(".") : folder);
}
