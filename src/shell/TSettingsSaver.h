#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "TFileWorker.h"
#include "TIniFile.h"

// Saves the settings file one transaction at a time, on the worker, without ever waiting for another instance:
// while one holds the file's lock the save is kept and tried again on a timer. A save made while one is on the
// worker or kept is joined to the next transaction key by key.
class TSettingsSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryMs = 150;
    // How long a read of the file in this process waits for the saves made before it.
    static constexpr int SettleMs = 5000;

    explicit TSettingsSaver(TFileWorker& worker, QObject* parent = nullptr);
    ~TSettingsSaver() override;

    // keepFromOthers: the file holds a secret once saved. A save that fails (EIniFileError) goes to the error
    // reporter once, and its writes are dropped; without a reporter it is raised where the save lands (the
    // event loop, or Settle's caller).
    void Save(const QString& fileName, const QList<TIniFile::TWrite>& writes, bool keepFromOthers);
    void SetErrorReporter(std::function<void(const std::exception&)> reporter) { FReportError = std::move(reporter); }
    // For a read of the file: waits up to ms for the transaction on the worker and for one more of what is
    // waiting. False when a save is still to land (another instance holds the lock, or the time ran out).
    bool Settle(int ms);
    // At exit: a kept save waits up to ms for the lock, on the worker, and is saved. Throws EIniFileError when
    // it could not be, the reporter left out.
    void Finish(int ms);
    // Writes made that are not in the file yet: on the worker or kept.
    bool Pending() const { return FPending || FInFlight; }

private:
    struct TTransaction;

    void TryNow();
    void Join(const QList<TIniFile::TWrite>& writes);
    void Land(const std::shared_ptr<TTransaction>& transaction);
    bool WaitFor(const std::shared_ptr<TTransaction>& transaction, int ms) const;

    TFileWorker& FWorker;
    QString FFileName;
    QList<TIniFile::TWrite> FWrites; // not on the worker yet
    bool FKeepFromOthers = false;
    bool FPending = false;
    std::shared_ptr<TTransaction> FInFlight;
    QTimer FRetry;
    std::function<void(const std::exception&)> FReportError;
    bool FFinishing = false;
    std::exception_ptr FFinishError;
    std::shared_ptr<std::atomic<bool>> FGiveUp; // a wait for the lock at exit that ran out
    int FWaitedLockFd = -1;
};
