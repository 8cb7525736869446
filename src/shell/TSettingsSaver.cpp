#include "TSettingsSaver.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Files.h"
#include "uErrors.h"

// What the worker was given and what it found; shared, since the worker may finish it after the saver is gone.
struct TSettingsSaver::TTransaction {
    QString fileName;
    QList<TIniFile::TWrite> writes;
    bool keepFromOthers = false;
    int heldLockFd = -1;

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    TIniFile::TSave result = TIniFile::TSave::Saved;
    std::exception_ptr error;
};

TSettingsSaver::TSettingsSaver(TFileWorker& worker, QObject* parent) : QObject(parent), FWorker(worker) {
    FRetry.setSingleShot(true);
    FRetry.setInterval(RetryMs);
    connect(&FRetry, &QTimer::timeout, this, [this] { TryNow(); });
}

TSettingsSaver::~TSettingsSaver() {
    if (FGiveUp)
        FGiveUp->store(true);
    if (FWaitedLockFd >= 0)
        CloseFile(FWaitedLockFd);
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
    // One transaction at a time keeps the saves in order; what comes meanwhile waits for the next.
    if (!FPending || FInFlight)
        return;
    auto transaction = std::make_shared<TTransaction>();
    transaction->fileName = FFileName;
    transaction->writes = std::exchange(FWrites, {});
    transaction->keepFromOthers = std::exchange(FKeepFromOthers, false);
    transaction->heldLockFd = std::exchange(FWaitedLockFd, -1);
    FPending = false;
    FInFlight = transaction;
    FWorker.Post(
        [transaction] {
            TIniFile::TSave result = TIniFile::TSave::Saved;
            std::exception_ptr error;
            try {
                TIniFile ini(transaction->fileName, TIniFile::TUnread::Unread);
                result = ini.Save(transaction->writes, transaction->heldLockFd);
                if (result == TIniFile::TSave::Saved && transaction->keepFromOthers)
                    ini.KeepFromOthers();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(transaction->mutex);
            transaction->result = result;
            transaction->error = error;
            transaction->done = true;
            transaction->changed.notify_all();
        },
        this, [this, transaction] { Land(transaction); });
}

void TSettingsSaver::Land(const std::shared_ptr<TTransaction>& transaction) {
    // Settle may have landed it before its done call came.
    if (transaction != FInFlight)
        return;
    FInFlight.reset();
    TIniFile::TSave result;
    std::exception_ptr error;
    {
        std::lock_guard lock(transaction->mutex);
        result = transaction->result;
        error = transaction->error;
    }
    if (!error && result == TIniFile::TSave::LockHeld) {
        // Kept, and what came meanwhile joined after it; a save to another file has dropped it.
        if (transaction->fileName == FFileName) {
            const QList<TIniFile::TWrite> newer = std::exchange(FWrites, transaction->writes);
            Join(newer);
            FKeepFromOthers = FKeepFromOthers || transaction->keepFromOthers;
            FPending = true;
        }
        if (FPending)
            FRetry.start();
        return;
    }
    TryNow();
    if (!error)
        return;
    // Said once: trying again would only say it again. Its writes are dropped.
    if (FFinishing) {
        if (!FFinishError)
            FFinishError = error;
        return;
    }
    if (!FReportError)
        std::rethrow_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        FReportError(e);
    }
}

bool TSettingsSaver::WaitFor(const std::shared_ptr<TTransaction>& transaction, int ms) const {
    std::unique_lock lock(transaction->mutex);
    return transaction->changed.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                         [&] { return transaction->done; });
}

bool TSettingsSaver::Settle(int ms) {
    const QDeadlineTimer deadline(ms);
    bool triedKept = false;
    for (;;) {
        if (FInFlight) {
            const std::shared_ptr<TTransaction> transaction = FInFlight;
            if (!WaitFor(transaction, static_cast<int>(deadline.remainingTime())))
                return false;
            Land(transaction);
            continue;
        }
        if (!FPending)
            return true;
        // A save kept for the lock is tried once more, never waited for.
        if (std::exchange(triedKept, true))
            return false;
        TryNow();
    }
}

void TSettingsSaver::Finish(int ms) {
    FFinishing = true;
    const auto finished = qScopeGuard([this] { FFinishing = false; });
    const QDeadlineTimer deadline(ms);
    Settle(ms);
    if (FPending && !FInFlight) {
        FRetry.stop();
        // The worker waits for the lock, so the wait has a bound; a lock it gets after the bound is let go at
        // once.
        auto giveUp = std::make_shared<std::atomic<bool>>(false);
        FGiveUp = giveUp;
        FWorker.Post<int>(
            [lockFile = TIniFile(FFileName).LockFileName(), giveUp] {
                const int fd = TIniFile::WaitForLock(lockFile);
                if (fd >= 0 && giveUp->load()) {
                    CloseFile(fd);
                    return -1;
                }
                return fd;
            },
            this,
            [this, giveUp](const int& fd) {
                if (giveUp->load()) {
                    if (fd >= 0)
                        CloseFile(fd);
                    return;
                }
                FWaitedLockFd = fd;
            });
        FWorker.WaitForDone(static_cast<int>(deadline.remainingTime()));
        if (FWaitedLockFd < 0) {
            giveUp->store(true);
            FPending = false;
            FWrites.clear();
            FKeepFromOthers = false;
            throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName +
                                QStringLiteral(": another instance held its lock for %1 s").arg(ms / 1000));
        }
        TryNow();
        Settle(static_cast<int>(deadline.remainingTime()));
    }
    if (FFinishError)
        std::rethrow_exception(std::exchange(FFinishError, nullptr));
    if (FInFlight)
        throw EIniFileError(QStringLiteral("Unable to write to ") + FInFlight->fileName +
                            QStringLiteral(": the save did not end within %1 s").arg(ms / 1000));
}
