/*
 * Gives the standard descriptors, identifies an open file by device and inode, and can swap the C
 * library's stderr for a stream that hands its text to a callback.
 */
#include "Console.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TStreamWriter ErrorWriter = nullptr;

ssize_t WriteThrough(void*, const char* data, size_t size) {
    ErrorWriter(data, static_cast<qint64>(size));
    // Claiming the full size keeps stdio from marking the stream as failed.
    return static_cast<ssize_t>(size);
}
} // namespace

int StandardOutputFd() {
    return STDOUT_FILENO;
}

int StandardErrorFd() {
    return STDERR_FILENO;
}

bool OpenFileIdentity(int fd, qulonglong& device, qulonglong& node) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    device = static_cast<qulonglong>(info.st_dev);
    node = static_cast<qulonglong>(info.st_ino);
    return true;
}

bool ReplaceStandardErrorStream(TStreamWriter write) {
    std::fflush(stderr);
    // Set before the stream exists, because WriteThrough calls it without a null check.
    ErrorWriter = write;
    FILE* replaced = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, WriteThrough, nullptr, nullptr});
    if (!replaced)
        return false;
    std::setvbuf(replaced, nullptr, _IOLBF, BUFSIZ);
    // glibc's standard streams are plain variables that a program may set.
    stderr = replaced;
    return true;
}
