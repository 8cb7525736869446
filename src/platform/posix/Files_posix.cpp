/*
 * Wraps the POSIX file calls behind Qt types. Paths go through QFile::encodeName, and open files
 * are plain descriptors that the caller closes with CloseFile. Failures come back as false, -1 or
 * an error field, and errno holds the cause for callers that read it straight away.
 */
#include "Files.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

bool CloseFile(int fd) {
    return ::close(fd) == 0;
}

// Compares device and inode, so it turns false once the name has been moved away or given to
// another file, even one with equal contents.
bool IsFileAt(int fd, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

qint64 ReadFileAt(int fd, char* buffer, qint64 size, qint64 offset) {
    return ::pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
}

bool OverwriteFile(int fd, const QByteArray& bytes) {
    // Emptying first means shorter contents leave no old tail behind. A reader can meet the file
    // empty between the two calls, and a short write counts as failure.
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size();
}

bool RemoveFileName(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

void CreateFileIfMissing(const QString& path, int mode) {
    // O_EXCL leaves an existing file untouched, and its failure is the expected outcome then.
    if (const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        fd >= 0)
        ::close(fd);
}

int OpenFile(const QString& path, TOpenFor how) {
    const QByteArray name = QFile::encodeName(path);
    switch (how) {
    case TOpenFor::Reading:
        return ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    case TOpenFor::Folder:
        return ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    case TOpenFor::Capture:
        return ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    case TOpenFor::Record:
        return ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    case TOpenFor::Replacing:
        return ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    // Reached only by a value outside the listed cases; errno is set so that the caller still
    // finds a reason.
    errno = EINVAL;
    return -1;
}

bool SyncData(int fd) {
    return ::fdatasync(fd) == 0;
}

bool SyncAll(int fd) {
    return ::fsync(fd) == 0;
}

bool WriteAllTo(int fd, const char* data, qint64 size) {
    while (size > 0) {
        // A write may take only part: of 100 bytes 60 may go, and the next round sends the other
        // 40.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of zero ends the loop too, which would otherwise spin without progress.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

qint64 SeekToEnd(int fd) {
    return static_cast<qint64>(::lseek(fd, 0, SEEK_END));
}

int GatherLimit() {
    return IOV_MAX;
}

// The count must not exceed GatherLimit, or writev refuses the call. The result may be less than
// the sum of the pieces, and going on from there is left to the caller.
qint64 WriteGathered(int fd, const TBytesView* pieces, int count) {
    std::vector<iovec> batch;
    batch.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        batch.push_back({const_cast<char*>(pieces[i].data), static_cast<std::size_t>(pieces[i].size)});
    return ::writev(fd, batch.data(), count);
}

bool ReplaceFileName(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool RenameUnlessTaken(const QString& from, const QString& to) {
    // The kernel checks and renames in one step, so no other process can take the name in between.
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

TPathInfo PathInfo(const QString& path) {
    struct stat info {};
    TPathInfo result;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        result.error = errno;
        return result;
    }
    result.exists = true;
    result.isFolder = S_ISDIR(info.st_mode);
    result.isRegular = S_ISREG(info.st_mode);
    result.size = static_cast<qint64>(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file can have allocated well below size.
    result.allocated = static_cast<qint64>(info.st_blocks) * 512;
    result.modifiedSecs = static_cast<qint64>(info.st_mtim.tv_sec);
    return result;
}

bool MakeOneFolder(const QString& path, int mode) {
    return ::mkdir(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

bool SetFileMode(int fd, int mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool SetPathMode(const QString& path, int mode) {
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}
