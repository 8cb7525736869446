#include "TSiteLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "CaptureClock.h"
#include "FileLock.h"
#include "Files.h"
#include "OutputFolder.h"
#include "uFileSizeEx.h"

namespace {

// A lock whose file another holder removed while this one opened it guards nothing: try afresh, a few times.
const int OpenAttempts = 5;

qint64 ReadPid(int fd) {
    char text[32];
    const qint64 n = ReadFileAt(fd, text, sizeof text - 1, 0);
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
    return FFd >= 0 && IsFileAt(FFd, FFileName);
}

TSiteLock::TStatus TSiteLock::Acquire(const QString& fileName) {
    if (Held() && fileName == FFileName && InPlace())
        return FStatus;
    Release();
    FFileName = fileName;
    QString reason;
    if (!MakeFolderFor(fileName, reason)) {
        FErrorText = FolderFailure(QFileInfo(fileName).path(), reason);
        return FStatus = TStatus::NoFolder;
    }
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        const TLockAttempt lock = TryLockFile(fileName, 0644);
        const int fd = lock.fd;
        switch (lock.result) {
        case TLockAttempt::TResult::CannotOpen:
            FErrorText = QStringLiteral("Cannot open ") + fileName + QStringLiteral(": ") + qt_error_string(lock.error);
            return FStatus = TStatus::Unavailable;
        case TLockAttempt::TResult::Busy:
            FOwnerPid = ReadPid(fd);
            CloseFile(fd);
            return FStatus = TStatus::TakenByOther;
        case TLockAttempt::TResult::CannotLock:
            CloseFile(fd);
            FErrorText = QStringLiteral("Cannot lock ") + fileName + QStringLiteral(": ") + qt_error_string(lock.error);
            return FStatus = TStatus::Unavailable;
        case TLockAttempt::TResult::Locked:
            break;
        }
        if (!IsFileAt(fd, fileName)) {
            CloseFile(fd);
            continue;
        }
        FFd = fd;
        FOwnerPid = QCoreApplication::applicationPid();
        // Only the holder writes, so a shorter pid never leaves digits of a longer one behind.
        const QByteArray text = QByteArray::number(FOwnerPid) + '\n';
        if (!OverwriteFile(fd, text))
            FErrorText = qt_error_string(errno); // still held; others just cannot name this process
        return FStatus = TStatus::Held;
    }
    return FStatus = TStatus::TakenByOther;
}

void TSiteLock::Release() {
    if (FFd >= 0) {
        // Only a file that is still ours: a file under the name now may be another holder's.
        if (InPlace())
            RemoveFileName(FFileName);
        CloseFile(FFd);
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
