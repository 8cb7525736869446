#pragma once

#include <QString>
#include <QtGlobal>

// One capturing instance per site and output folder: an advisory lock (flock) on "<folder>/<site>.lock",
// which holds the owner's process id for others to name. The lock belongs to the open file, so it ends with
// the process however that ends, and two objects in one process contend as two processes do.
class TSiteLock {
public:
    enum class TStatus {
        Released,     // nothing held or tried
        Held,         // this object holds the lock
        TakenByOther, // another open file holds it; OwnerPid names its process when known
        NoFolder,     // the folder could not be made; ErrorText says why
        Unavailable,  // the file could not be made or locked; ErrorText says why
    };

    TSiteLock() = default;
    ~TSiteLock() { Release(); }
    TSiteLock(const TSiteLock&) = delete;
    TSiteLock& operator=(const TSiteLock&) = delete;

    // The lock file of a site in an output folder; the site is normalised as in capture-file names.
    static QString FileNameFor(const QString& folder, const QString& site);

    // Takes the lock, creating the folder and the file when missing. Held at once when this object holds it
    // already; a lock it holds on another file, or on a file since removed from its name, is let go first.
    TStatus Acquire(const QString& fileName);
    // Removes the file while still holding it, so no one is left locking a name that is gone, then lets go.
    void Release();

    TStatus Status() const { return FStatus; }
    bool Held() const { return FStatus == TStatus::Held; }
    // Neither held nor taken by another: the last Acquire failed, and a later one may succeed.
    bool Failed() const { return FStatus == TStatus::NoFolder || FStatus == TStatus::Unavailable; }
    const QString& FileName() const { return FFileName; } // of the last Acquire; empty once released
    qint64 OwnerPid() const { return FOwnerPid; }         // 0 when unknown
    const QString& ErrorText() const { return FErrorText; }
    // Held, and the file at its name is still the one locked (no one removed or replaced it).
    bool InPlace() const;

private:
    int FFd = -1;
    QString FFileName;
    TStatus FStatus = TStatus::Released;
    qint64 FOwnerPid = 0;
    QString FErrorText;
};

// The messages of the lock, for the log. The folder is the lock file's, made absolute.
QString SiteLockRefusal(const QString& site, const QString& lockFile, qint64 ownerPid, double retrySeconds);
QString SiteLockTakeOver(const QString& site, const QString& lockFile);
// Said once the lock could not be taken (noFolder: the folder could not be made, so nothing is written either).
QString SiteLockUnavailable(const QString& site, const QString& lockFile, const QString& errorText, bool noFolder);
// Said when a lock that could not be taken is held at a later try.
QString SiteLockTakenLate(const QString& site, const QString& lockFile);
