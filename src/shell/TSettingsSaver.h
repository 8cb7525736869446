#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>

#include "TFileWorker.h"
#include "TIniFile.h"

// Saves the settings file one transaction at a time without ever waiting for another instance: while one
// holds the file's lock the save is kept, a newer save joined to it key by key, and tried again on a timer.
class TSettingsSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryMs = 150;

    explicit TSettingsSaver(TFileWorker& worker, QObject* parent = nullptr);
    ~TSettingsSaver() override;

    // Saved now when the lock is free, else kept. keepFromOthers: the file holds a secret once saved. Throws
    // EIniFileError when the file cannot be written; a kept save that fails later throws from its retry.
    void Save(const QString& fileName, const QList<TIniFile::TWrite>& writes, bool keepFromOthers);
    // At exit: a kept save waits up to ms for the lock, on the worker, and is saved. Throws EIniFileError
    // when it could not be.
    void Finish(int ms);
    bool Pending() const { return FPending; }

private:
    void TryNow();
    void Join(const QList<TIniFile::TWrite>& writes);

    TFileWorker& FWorker;
    QString FFileName;
    QList<TIniFile::TWrite> FWrites;
    bool FKeepFromOthers = false;
    bool FPending = false;
    QTimer FRetry;
    std::shared_ptr<std::atomic<bool>> FGiveUp; // a wait for the lock at exit that ran out
    int FWaitedLockFd = -1;
};
