#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "ArchiveOptions.h"
#include "TArchiveState.h"
#include "TFileWorker.h"
#include "THookRunner.h"
#include "THourLedger.h"
#include "TLatestWrite.h"
#include "TRetention.h"
#include "TRunningDigests.h"
#include "uErrors.h"

// What the window shows at this moment, as far as the archive needs it.
struct TArchiveInputs {
    QString outPath;
    QString siteText;
    double gpsOffsetSeconds = 18;
    bool capturing = false;
    TArchiveOptions options;
    // Where the site's runs note which state files still hold work, so a run in another output folder finds
    // them; empty: not noted.
    QString homeFolder;
};

// Makes each GPS hour of capture a finished product. An hour is complete once it has ended and nothing of
// it is queued any more (or at exit, then partial); its file is then synced, compressed when asked, hashed,
// recorded in "<site>.hours.jsonl", handed to the hook, and old files are deleted. The file work, the
// retention and the synced writes of the state run on one worker thread, one at a time; everything else, the
// state's content included, on the caller's thread.
class THourArchive : public QObject {
    Q_OBJECT
public:
    struct TEnvironment {
        std::function<TDateTime()> gpsNow;
        std::function<TArchiveInputs()> inputs;
        std::function<bool(const QString& file)> isQueued;      // default: the capture queue
        std::function<qint64(const QString& folder)> freeBytes; // default: the file system
        TFileWorker* worker = nullptr;                          // default: a worker of its own
        // Once per completed hour, with its capture file's name and the seconds of it captured in: what its
        // record says the stream held. Empty, or no function: the record has no content.
        std::function<QJsonObject(const QString& file, double coveredSeconds)> content = nullptr;
    };

    explicit THourArchive(TEnvironment environment, QObject* parent = nullptr);
    ~THourArchive() override;

    // Once per received chunk, with its capture-file name and the GPS time it was named at. Cheap.
    void NoteChunk(const QString& file, TDateTime gps);
    // A client connected.
    void NoteConnection();
    // Every byte that reaches a capture file, as the writer reports it (its watcher): the hour's running hash.
    void NoteWritten(const TCaptureRun& run, qint64 at, qint64 written);
    // After each flush and each status refresh: completes the hours that are due and drives the rest.
    void Poll();
    // Seconds until Poll next has something of its own to do (an hour ends, the state is due to be saved);
    // negative while it follows no hours. Retries of records, commands and room come at later polls anyway.
    double SecondsToNextPoll() const;
    // Capture stopped, the program goes on: every open hour is complete now, the current one as partial, and
    // its file work runs on the worker as any hour's does. Files are moved aside here, while the caller still
    // holds the site lock; hooks wait for the next start of capture.
    void Stop();
    // Takes over from an archive whose capture stopped: it is stopped and kept until its work is done, and the
    // site's state is left to it until then.
    void Follow(std::unique_ptr<THourArchive> predecessor);
    // At exit, after the final flush, within moments whatever the hours' sizes: file work in progress is left
    // for the next start, and every open hour is completed now, the current one as partial, recorded from the
    // hash kept while it was written. Compression, and with it the hook, is left to the next start.
    void Shutdown();

    // Seconds of the open hour of this file that the program has captured in so far; 0 when it follows no such hour.
    double CoveredSeconds(const QString& file) const;
    // True once hours are followed: capture was on, a chunk came, or an hour went on from the last run.
    bool Tracking() const { return FTracking; }
    // True while file work or retention runs on the worker thread.
    bool Busy() const { return !FInFlight.isEmpty(); }
    int PendingHours() const { return static_cast<int>(FJobs.size()); }
    const THookRunner& Hooks() const { return *FHooks; }
    // What the site's stream last said of itself, kept across restarts; read with the site's state (at the
    // first chunk, or the first poll while capturing). Empty while nothing is known.
    QJsonObject KnownStation() const { return FKnownStation; }
    // Saved soon, as any change a kill must not lose.
    void SetKnownStation(const QJsonObject& station);
    // Told of each failed hook run, with its log line; `givenUp`: the hour's hook will not run again.
    void SetHookFailed(std::function<void(const QString& message, bool givenUp)> told) {
        FHooks->Failed = std::move(told);
    }

Q_SIGNALS:
    // Something a kill must not lose wants saving within a second: a poll is wanted soon.
    void PollWanted();

private:
    void SaveSoon();
    void EnsureLoaded(const QString& stateFile);
    void NoteCapturing(TDateTime gps);
    THourStats& Open(const QString& file, qint64 hour);
    THourStats WithCoverage(THourStats stats, TDateTime until) const;
    bool GzipFor(const QString& file) const;
    void AdoptEarlierFolders(const QString& stateFile);
    void NoteStateFiles(const QSet<QString>& holding);
    QString PointerFile() const;
    void ReadPointer();
    void TrackHours(qint64 currentHour);
    QString Complete(const QString& file, bool partial, TDateTime until); // the new job's id
    THourJob* FindJob(const QString& id);
    bool EarlierJobFor(const THourJob& job) const;
    void PrepareHandOut(THourJob& job);
    void DispatchNext();
    void FilesFinished(const QString& id, const TFinishResult& result);
    void ReportFiles(const QString& name, const TFinishResult& result, TDeferredError& deferred);
    bool WriteRecord(THourJob& job, bool withHook = true);
    void StartRetention(qint64 heldBytes = -1);
    void RetentionFinished(const TRetentionResult& result, const TRetentionRequest& request);
    void MakeRoom();
    bool FinishAtExit(const THourJob& job, TFinishResult& result);
    // before: the bytes the file had when this run first wrote to it, which is what the line at the end counts.
    void StartCatchUp(const QString& file, qint64 before);
    void CatchUpFinished(const TRunningDigests::TCatchUp& round, qint64 before, bool ok, const QString& error);
    void CheckDrained();
    void PredecessorDone();
    bool HeldBehind(const QString& stateFile) const;
    void RetryRecords();
    void SaveState();
    void StateWritten(const QList<TLatestWrite::TOutcome>& outcomes);
    void PointerWritten(const QList<TLatestWrite::TOutcome>& outcomes);
    bool WaitForWrites(int ms);
    TDateTime UtcNow() const;
    QString CurrentName(qint64 hour) const;

    TEnvironment FEnv;
    TArchiveInputs FInputs;
    THourLedger FLedger;
    QList<THourStats> FCarried; // recorded as partial at exit, may go on after a restart
    QList<THourJob> FJobs;
    std::unique_ptr<THookRunner> FHooks;
    std::unique_ptr<TFileWorker> FOwnWorker; // standalone, without a worker in the environment
    TFileWorker* FWorker = nullptr;
    TLatestWrite* FStateWrite = nullptr;   // a child
    TLatestWrite* FPointerWrite = nullptr; // a child
    QSet<QString> FHeldAtSave;             // state files left to a stopped capture's archive at the last save
    bool FDrainOnSave = false;             // drained once the last save has landed
    std::shared_ptr<std::atomic<bool>> FCancel;
    QString FInFlight; // id of the job whose file work runs, or "retention"
    QSet<QString> FLoaded;
    QSet<QString> FStateFiles; // every state file that has held something this run
    QString FLastChunkFile;
    qint64 FLastHour = -1;
    qint64 FStartHour = -1;    // the hour the archive was made in
    TDateTime FCoverSince = 0; // GPS time this archive first saw the program capturing; 0 while it has not
    QString FPointer;          // the pointer file read; empty while none
    QSet<QString> FPointed;    // the state files it names, as last read or written
    bool FAdopted = false;     // the work they hold was taken up
    bool FPointerFailing = false;
    bool FTracking = false;
    bool FClosing = false;
    bool FDirty = false;
    bool FSaveSoon = false; // a change a kill must not lose: a new hour, a connection, an hour's first byte
    bool FSaveFailing = false;
    TDateTime FLastSave = 0;
    TRunningDigests FDigests;
    QJsonObject FKnownStation;
    std::shared_ptr<std::atomic<bool>> FCatchUpCancel; // hashing a file written before this run
    bool FStopping = false;
    std::function<void()> FDrained;
    THourArchive* FRetiring = nullptr; // a child: the archive of the last capture, until its work is done
    QList<THourStats> FHanded;         // its hours still open when it stopped
    QSet<QString> FTakenOver;          // the files of those hours that this archive carried on
    TDateTime FNextRoom = 0;           // GPS time: no retention for room before
    bool FRoomRefusedSaid = false;
    bool FSpaceShortSaid = false;
};
