#include "Files.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CloseFile(int fd) {
    return ::close(fd) == 0;
}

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
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size();
}

bool RemoveFileName(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

void CreateFileIfMissing(const QString& path, int mode) {
    if (const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        fd >= 0)
        ::close(fd);
}
