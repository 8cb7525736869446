/*
 * Opens a lock file, creating it if needed, and takes an exclusive flock on it, either in one try
 * or by waiting. The lock belongs to the open file behind the returned descriptor, so closing that
 * descriptor gives the lock up.
 */
#include "FileLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
int OpenLockFile(const QString& path, int mode) {
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
}
} // namespace

TLockAttempt TryLockFile(const QString& path, int mode) {
    TLockAttempt attempt;
    attempt.fd = OpenLockFile(path, mode);
    if (attempt.fd < 0) {
        attempt.error = errno;
        return attempt;
    }
    int rc;
    while ((rc = ::flock(attempt.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0)
        attempt.result = TLockAttempt::TResult::Locked;
    else if (errno == EWOULDBLOCK)
        attempt.result = TLockAttempt::TResult::Busy;
    else {
        attempt.result = TLockAttempt::TResult::CannotLock;
        attempt.error = errno;
    }
    // For Busy and CannotLock the descriptor is still open here and goes back to the caller.
    return attempt;
}

int WaitLockFile(const QString& path, int mode) {
    const int fd = OpenLockFile(path, mode);
    if (fd < 0)
        return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}
