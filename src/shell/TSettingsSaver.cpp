#include "TSettingsSaver.h"

#include <unistd.h>

#include "uErrors.h"

TSettingsSaver::TSettingsSaver(TFileWorker& worker, QObject* parent) : QObject(parent), FWorker(worker) {
    FRetry.setSingleShot(true);
    FRetry.setInterval(RetryMs);
    connect(&FRetry, &QTimer::timeout, this, [this] { TryNow(); });
}

TSettingsSaver::~TSettingsSaver() {
    if (FGiveUp)
        FGiveUp->store(true);
    if (FWaitedLockFd >= 0)
        ::close(FWaitedLockFd);
}

void TSettingsSaver::Join(const QList<TIniFile::TWrite>& writes) {
    for (const TIniFile::TWrite& write : writes) {
        const auto same = std::find_if(FWrites.begin(), FWrites.end(), [&](const TIniFile::TWrite& w) {
            return w.section.compare(write.section, Qt::CaseInsensitive) == 0 &&
                   w.key.compare(write.key, Qt::CaseInsensitive) == 0;
        });
        if (same != FWrites.end()) {
            // As if written one after the other: the key keeps its first spelling, and a default written
            // after a given value is written too.
            same->value = write.value;
            same->onlyWhenPresent = same->onlyWhenPresent && write.onlyWhenPresent;
        } else
            FWrites << write;
    }
}

void TSettingsSaver::Save(const QString& fileName, const QList<TIniFile::TWrite>& writes, bool keepFromOthers) {
    if (fileName != FFileName) {
        FWrites.clear();
        FKeepFromOthers = false;
    }
    FFileName = fileName;
    Join(writes);
    FKeepFromOthers = FKeepFromOthers || keepFromOthers;
    FPending = true;
    TryNow();
}

void TSettingsSaver::TryNow() {
    FRetry.stop();
    if (!FPending)
        return;
    TIniFile ini(FFileName);
    try {
        const int held = std::exchange(FWaitedLockFd, -1);
        if (ini.Save(FWrites, held) == TIniFile::TSave::LockHeld) {
            FRetry.start();
            return;
        }
        if (FKeepFromOthers)
            ini.KeepFromOthers();
    } catch (...) {
        // Said once: trying again would only say it again.
        FPending = false;
        FWrites.clear();
        FKeepFromOthers = false;
        throw;
    }
    FPending = false;
    FWrites.clear();
    FKeepFromOthers = false;
}

void TSettingsSaver::Finish(int ms) {
    TryNow();
    if (!FPending)
        return;
    FRetry.stop();
    // The worker waits for the lock, so the wait has a bound; a lock it gets after the bound is let go at once.
    auto giveUp = std::make_shared<std::atomic<bool>>(false);
    FGiveUp = giveUp;
    FWorker.Post<int>(
        [lockFile = TIniFile(FFileName).LockFileName(), giveUp] {
            const int fd = TIniFile::WaitForLock(lockFile);
            if (fd >= 0 && giveUp->load()) {
                ::close(fd);
                return -1;
            }
            return fd;
        },
        this,
        [this, giveUp](const int& fd) {
            if (giveUp->load()) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            FWaitedLockFd = fd;
        });
    FWorker.WaitForDone(ms);
    if (FWaitedLockFd < 0) {
        giveUp->store(true);
        FPending = false;
        FWrites.clear();
        throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName +
                            QStringLiteral(": another instance held its lock for %1 s").arg(ms / 1000));
    }
    TryNow();
}
