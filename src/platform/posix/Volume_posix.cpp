/*
 * Asks the file system whether it responds and how much room it has, and an open file for its
 * size.
 */
#include "Volume.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/statvfs.h>

bool VolumeAnswers(const QString& existingPath) {
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(existingPath).constData(), &info) == 0;
}

qint64 VolumeFreeBytes(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // f_bavail leaves out blocks reserved for root: 1000 blocks of 4096 bytes give 4,096,000.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

qint64 OpenFileSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    return static_cast<qint64>(info.st_size);
}
