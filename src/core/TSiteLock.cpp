/*
 * Guards a site's capture files with a lock on a small file beside them. Acquire makes the folder,
 * opens the file, takes the lock without waiting, checks that the name still leads to the locked
 * file, and only then records the descriptor and writes the process id. Release undoes this and
 * resets the state, and Acquire calls it before trying a different or replaced file. The functions
 * at the end only build log texts from values passed in.
 */
#include "TSiteLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CaptureClock.h"
#include "OutputFolder.h"
#include "uFileSizeEx.h"

namespace {

// A lock whose file another holder removed while this one opened it guards nothing: try afresh, a few times.
const int OpenAttempts = 5;

// Device and inode together identify a file, whatever its name. False as well when the name no
// longer exists.
bool SameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

qint64 ReadPid(int fd) {
    char text[32];
    // One byte less than the buffer is read, from offset 0; "1234" and its newline come back as
    // 1234, and text that is not a positive number as 0.
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0; // the owner has the lock but has not written its pid yet
    bool ok = false;
    const qint64 pid = QByteArray(text, n).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// A relative lock file is resolved against the current directory, so the log shows the full place.
QString FolderOf(const QString& lockFile) {
    return IncludeTrailingBackslash(QFileInfo(lockFile).absolutePath());
}

} // namespace

// Sites that normalise alike share one lock, as they share capture names: "AB" gives "ab__.lock",
// and "abcde" the same file as "abcd".
QString TSiteLock::FileNameFor(const QString& folder, const QString& site) {
    return IncludeTrailingBackslash(folder) + NormalizeSite(site) + QStringLiteral(".lock");
}

bool TSiteLock::InPlace() const {
    return FFd >= 0 && SameFile(FFd, QFile::encodeName(FFileName));
}

TSiteLock::TStatus TSiteLock::Acquire(const QString& fileName) {
    // The status alone is not enough: if the file was removed or replaced, another process could
    // lock a new one under the same name.
    if (Held() && fileName == FFileName && InPlace())
        return FStatus;
    // Also clears the pid and error text of an earlier try, so what is set below belongs to this
    // one.
    Release();
    FFileName = fileName;
    const QByteArray path = QFile::encodeName(fileName);
    QString reason;
    if (!MakeFolderFor(fileName, reason)) {
        FErrorText = FolderFailure(QFileInfo(fileName).path(), reason);
        return FStatus = TStatus::NoFolder;
    }
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            FErrorText = QStringLiteral("Cannot open ") + fileName + QStringLiteral(": ") + qt_error_string(errno);
            return FStatus = TStatus::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, because ReadPid and close may change errno.
            const int error = errno;
            if (error == EWOULDBLOCK) {
                FOwnerPid = ReadPid(fd);
                ::close(fd);
                return FStatus = TStatus::TakenByOther;
            }
            ::close(fd);
            // A signal interrupted the call; the next try starts from open and uses up one
            // attempt.
            if (error == EINTR)
                continue;
            FErrorText = QStringLiteral("Cannot lock ") + fileName + QStringLiteral(": ") + qt_error_string(error);
            return FStatus = TStatus::Unavailable;
        }
        // Say this process opened the file, then the holder unlinked it and let go: the lock
        // succeeds on a nameless file, while a third process can create and lock a new one.
        if (!SameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        FFd = fd;
        FOwnerPid = QCoreApplication::applicationPid();
        // Only the holder writes, so a shorter pid never leaves digits of a longer one behind.
        const QByteArray text = QByteArray::number(FOwnerPid) + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), text.size(), 0) != text.size())
            FErrorText = qt_error_string(errno); // still held; others just cannot name this process
        return FStatus = TStatus::Held;
    }
    // Every attempt was used up without a lock that counts. The owner pid is still 0, so a refusal
    // built from it says "another process".
    return FStatus = TStatus::TakenByOther;
}

// Runs from the destructor and from each fresh Acquire, so it must work with nothing held; then
// only the fields are reset.
void TSiteLock::Release() {
    if (FFd >= 0) {
        // Only a file that is still ours: a file under the name now may be another holder's.
        if (InPlace())
            ::unlink(QFile::encodeName(FFileName).constData());
        ::close(FFd);
        // Marks the descriptor as gone, so a second Release cannot close a number the system has
        // since given to another file.
        FFd = -1;
    }
    FFileName.clear();
    FStatus = TStatus::Released;
    FOwnerPid = 0;
    FErrorText.clear();
}

QString SiteLockRefusal(const QString& site, const QString& lockFile, qint64 ownerPid, double retrySeconds) {
    const QString owner =
        ownerPid > 0 ? QStringLiteral("process ") + QString::number(ownerPid) : QStringLiteral("another process");
    return QStringLiteral("?Site ") + site + QStringLiteral(" in ") + FolderOf(lockFile) +
           QStringLiteral(" is captured by ") + owner + QStringLiteral("; not capturing, retrying every ") +
           QString::number(retrySeconds, 'f', 1) + QStringLiteral(" s");
}

QString SiteLockTakeOver(const QString& site, const QString& lockFile) {
    return QStringLiteral("-Site ") + site + QStringLiteral(" in ") + FolderOf(lockFile) +
           QStringLiteral(" is free again; capturing");
}

QString SiteLockUnavailable(const QString& site, const QString& lockFile, const QString& errorText, bool noFolder) {
    return QStringLiteral("?Site ") + site + QStringLiteral(" in ") + FolderOf(lockFile) +
           QStringLiteral(" is not locked: ") + errorText +
           (noFolder ? QStringLiteral("; received bytes are held until the folder can be made, trying again")
                     : QStringLiteral("; capturing, trying again to lock it"));
}

QString SiteLockTakenLate(const QString& site, const QString& lockFile) {
    return QStringLiteral("-Site ") + site + QStringLiteral(" in ") + FolderOf(lockFile) +
           QStringLiteral(" is locked now; capturing");
}
