#include "THourArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "ArchiveFiles.h"
#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureCounters.h"
#include "CaptureWriter.h"
#include "GpsHour.h"
#include "THourRecord.h"
#include "TSiteLock.h"
#include "uErrors.h"
#include "uFileSizeEx.h"
#include "uGenericLogger.h"
#include "uPacket.h"
#include "uUtility.h"

namespace {
// A value as the record's JSON prints it; empty text for null or nothing.
QString JsonText(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined())
        return QString();
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

constexpr qint64 MaxFilledHours = 48; // hours passed between two polls that still get a record each
// The open hours are saved this often while capturing, and a change a kill must not lose within a second.
constexpr double LedgerSaveSeconds = 15;
constexpr double SoonSaveSeconds = 1;
constexpr double FilesRetryMinutes = 10;
constexpr double RecordRetryMinutes = 1;
const QString RetentionInFlight = QStringLiteral("retention");
constexpr qint64 MiB = 1024 * 1024;
constexpr double RoomRetryMinutes = 1; // after a search for room that found nothing to delete
// An hour without a running hash is read back at exit only when this small: a stop must end within seconds.
constexpr qint64 ExitReadLimit = 64 * MiB;
constexpr int ExitCatchUpMs = 3000;
constexpr int ExitWriteMs = 10000; // a state write on a file system that hangs is given up on at exit

TDateTime Minutes(double minutes) {
    return minutes * 60.0 / SecondsPerDay;
}

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString BaseName(const QString& path) {
    return QFileInfo(path).fileName();
}

// On the worker.
QString WriteStateFile(const TLatestWrite::TFile& file) {
    try {
        if (!file.content) {
            if (QFile::exists(file.path) && !QFile::remove(file.path))
                throw EInOutError(QStringLiteral("Cannot remove ") + file.path);
        } else {
            EnsureFolderFor(file.path);
            ReplaceDurably(file.path, *file.content);
        }
    } catch (const std::exception& e) {
        return ErrorText(e);
    }
    return QString();
}
} // namespace

THourArchive::THourArchive(TEnvironment environment, QObject* parent)
    : QObject(parent), FEnv(std::move(environment)), FCancel(std::make_shared<std::atomic<bool>>(false)),
      FCatchUpCancel(std::make_shared<std::atomic<bool>>(false)) {
    if (!FEnv.isQueued)
        FEnv.isQueued = [](const QString& file) { return QueueHolds(file) || BacklogHolds(file); };
    if (!FEnv.freeBytes)
        FEnv.freeBytes = [](const QString& folder) { return FreeBytesOf(folder); };
    if (!FEnv.worker)
        FOwnWorker = std::make_unique<TFileWorker>();
    FWorker = FEnv.worker ? FEnv.worker : FOwnWorker.get();
    FStateWrite = new TLatestWrite(*FWorker, WriteStateFile, this);
    // Reported back by the event loop, where no caller is left to hear that a log line failed: the log has said so.
    FStateWrite->Done = [this](const QList<TLatestWrite::TOutcome>& outcomes) {
        try {
            StateWritten(outcomes);
        } catch (const std::exception&) {
        }
    };
    FPointerWrite = new TLatestWrite(*FWorker, WriteStateFile, this);
    FPointerWrite->Done = [this](const QList<TLatestWrite::TOutcome>& outcomes) {
        try {
            PointerWritten(outcomes);
        } catch (const std::exception&) {
        }
    };
    FStartHour = GpsHourIndex(FEnv.gpsNow());
    FHooks = std::make_unique<THookRunner>([this] { return UtcNow(); });
    FHooks->Changed = [this] { SaveState(); };
}

THourArchive::~THourArchive() {
    FClosing = true;
    FCancel->store(true);
    FCatchUpCancel->store(true);
    // Jobs still on the worker hold copies only, and their results find no one to report to.
    FHooks.reset();
}

TDateTime THourArchive::UtcNow() const {
    return FEnv.gpsNow() - FInputs.gpsOffsetSeconds / SecondsPerDay;
}

QString THourArchive::CurrentName(qint64 hour) const {
    return HourCaptureName(FInputs.outPath, FInputs.siteText, hour);
}

void THourArchive::NoteChunk(const QString& file, TDateTime gps) {
    if (FClosing)
        return;
    const qint64 hour = GpsHourIndex(gps);
    if (hour < 0)
        return;
    if (file != FLastChunkFile) {
        FInputs = FEnv.inputs();
        EnsureLoaded(StateFileOf(file));
        FLastChunkFile = file;
    }
    NoteCapturing(gps);
    THourStats& stats = Open(file, hour);
    if (stats.firstByte <= 0)
        SaveSoon();
    stats.NoteBytes(gps);
    FTracking = true;
    FDirty = true;
}

void THourArchive::NoteConnection() {
    if (FClosing)
        return;
    FInputs = FEnv.inputs();
    const TDateTime gps = FEnv.gpsNow();
    const qint64 hour = GpsHourIndex(gps);
    if (hour < 0)
        return;
    const QString file = CurrentName(hour);
    EnsureLoaded(StateFileOf(file));
    NoteCapturing(gps);
    ++Open(file, hour).connections;
    FTracking = true;
    FDirty = true;
    SaveSoon();
}

void THourArchive::NoteCapturing(TDateTime gps) {
    if (FCoverSince > 0)
        return;
    FCoverSince = gps;
    SaveSoon();
}

void THourArchive::SetKnownStation(const QJsonObject& station) {
    if (station == FKnownStation)
        return;
    FKnownStation = station;
    FDirty = true;
    SaveSoon();
}

void THourArchive::SaveSoon() {
    if (std::exchange(FSaveSoon, true))
        return;
    Q_EMIT PollWanted();
}

THourStats& THourArchive::Open(const QString& file, qint64 hour) {
    THourStats& stats = FLedger.Entry(file, hour);
    if (stats.coveredFrom <= 0 && FCoverSince > 0) {
        stats.coveredFrom = std::clamp(FCoverSince, GpsHourStart(hour), GpsHourStart(hour + 1));
        SaveSoon();
    }
    return stats;
}

// The hour's statistics with the time this run has been capturing in it up to `until` added.
THourStats THourArchive::WithCoverage(THourStats stats, TDateTime until) const {
    if (FCoverSince <= 0 || stats.file != CurrentName(stats.hour))
        return stats;
    const TDateTime from = std::max(FCoverSince, GpsHourStart(stats.hour));
    const TDateTime to = std::min(until, GpsHourStart(stats.hour + 1));
    if (to > from)
        stats.covered += (to - from) * SecondsPerDay;
    if (stats.coveredFrom <= 0)
        stats.coveredFrom = std::min(from, GpsHourStart(stats.hour + 1));
    return stats;
}

double THourArchive::CoveredSeconds(const QString& file) const {
    for (const THourStats& stats : FLedger.Entries())
        if (stats.file == file)
            return WithCoverage(stats, FEnv.gpsNow()).covered;
    return 0;
}

// An hour begun compressed stays one archive, whatever the option says now: its later bytes become a further member.
bool THourArchive::GzipFor(const QString& file) const {
    return FInputs.options.gzip || SizeOrMissing(GzipFileOf(file)) >= 0;
}

void THourArchive::Poll() {
    if (FClosing)
        return;
    FInputs = FEnv.inputs();
    // Nothing of the site is touched before capture starts: another instance may be working on it.
    if (!FInputs.capturing && !FTracking)
        return;
    FHooks->SetCommand(FInputs.options.onHourComplete);
    FHooks->SetTimeoutMs(FInputs.options.HookTimeoutSeconds() * 1000);
    const TDateTime gps = FEnv.gpsNow();
    const qint64 hour = GpsHourIndex(gps);
    if (hour < 0)
        return;
    TDeferredError deferred;
    const QString stateFile = StateFileOf(CurrentName(hour));
    deferred.Run([&] { EnsureLoaded(stateFile); });
    if (FInputs.capturing) {
        FTracking = true;
        NoteCapturing(gps);
        deferred.Run([&] { AdoptEarlierFolders(stateFile); });
    }
    if (FTracking) {
        deferred.Run([&] { TrackHours(hour); });
        FDirty = true; // the time covered grows
    }
    for (const THourStats& s : FLedger.Entries())
        if (s.hour < hour && !FEnv.isQueued(s.file))
            deferred.Run([&] { Complete(s.file, false, GpsHourStart(s.hour + 1)); });
    deferred.Run([&] { RetryRecords(); });
    deferred.Run([&] { MakeRoom(); });
    deferred.Run([&] { DispatchNext(); });
    deferred.Run([&] { FHooks->Pump(); });
    const double sinceSave = (gps - FLastSave) * SecondsPerDay;
    if (FDirty && (sinceSave >= LedgerSaveSeconds || sinceSave < 0 || (FSaveSoon && sinceSave >= SoonSaveSeconds)))
        deferred.Run([&] { SaveState(); });
    deferred.Rethrow();
}

double THourArchive::SecondsToNextPoll() const {
    if (FClosing || (!FInputs.capturing && !FTracking))
        return -1;
    const TDateTime gps = FEnv.gpsNow();
    const qint64 hour = GpsHourIndex(gps);
    if (hour < 0)
        return -1;
    double due = (GpsHourStart(hour + 1) - gps) * SecondsPerDay;
    if (FDirty) {
        const double sinceSave = (gps - FLastSave) * SecondsPerDay;
        const double wait = (FSaveSoon ? SoonSaveSeconds : LedgerSaveSeconds) - sinceSave;
        due = std::min(due, sinceSave < 0 ? 0.0 : wait);
    }
    return std::max(0.0, due);
}

void THourArchive::TrackHours(qint64 currentHour) {
    if (currentHour == FLastHour)
        return;
    // Hours passed since the last poll get their records, and at the first poll the hours since the start:
    // an hour ending before the first status refresh is no less an hour of this run.
    const qint64 last = FLastHour >= 0 ? FLastHour : (FStartHour >= 0 ? FStartHour - 1 : -1);
    qint64 from = currentHour;
    if (last >= 0 && last < currentHour)
        from = std::max(last + 1, currentHour - MaxFilledHours + 1);
    for (qint64 h = from; h <= currentHour; ++h) {
        const QString file = CurrentName(h);
        EnsureLoaded(StateFileOf(file));
        // An hour completed already (the clock went back) is on its way to a record.
        if (std::none_of(FJobs.cbegin(), FJobs.cend(),
                         [&](const THourJob& j) { return j.stats.file == file && j.until >= GpsHourStart(h + 1); }))
            Open(file, h);
    }
    FLastHour = currentHour;
    FDirty = true;
}

QString THourArchive::Complete(const QString& file, bool partial, TDateTime until) {
    THourJob job;
    job.id = NewId();
    job.stats = WithCoverage(FLedger.Take(file), until);
    job.partial = partial || !job.stats.CoveredFromStart();
    job.until = until;
    job.gzip = GzipFor(file);
    if (FEnv.content)
        job.content = FEnv.content(file, job.stats.covered);
    FJobs << job;
    SaveState();
    return job.id;
}

THourJob* THourArchive::FindJob(const QString& id) {
    for (THourJob& job : FJobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

bool THourArchive::EarlierJobFor(const THourJob& job) const {
    for (const THourJob& other : FJobs) {
        if (other.id == job.id)
            return false;
        if (other.stats.file == job.stats.file)
            return true;
    }
    return false;
}

void THourArchive::PrepareHandOut(THourJob& job) {
    const QString& cap = job.stats.file;
    if (!job.handedOut) {
        // Kept before anything moves: after an interruption it tells whether the member was added.
        job.gzBefore = SizeOrMissing(GzipFileOf(cap));
        job.handedOut = true;
        SaveState();
    }
    // Moved aside here, on the thread that appends, so a late byte of this name starts a new file.
    if (job.gzip && SizeOrMissing(ClosingFileOf(cap)) < 0 && SizeOrMissing(cap) >= 0 &&
        !RenameNoReplace(cap, ClosingFileOf(cap))) {
        const QString reason = ErrnoText();
        job.gzip = false;
        SaveState();
        MainLog(QStringLiteral("?Cannot move ") + cap + QStringLiteral(" aside to compress it: ") + reason +
                QStringLiteral("; it stays uncompressed"));
    }
}

void THourArchive::DispatchNext() {
    if (FClosing || !FInFlight.isEmpty())
        return;
    const TDateTime gps = FEnv.gpsNow();
    for (THourJob& job : FJobs) {
        if (job.filesDone || job.retryAt > gps || EarlierJobFor(job))
            continue;
        TDeferredError deferred;
        deferred.Run([&] { PrepareHandOut(job); });
        const TFinishTask task{job.stats.file, job.gzip, job.gzBefore, FInputs.options.GzipLevel()};
        TKnownDigest known;
        if (!task.gzip) {
            if (const auto digest = FDigests.TakeFollowed(task.capFile, SizeOrMissing(task.capFile)))
                known = TKnownDigest{digest->bytes, digest->sha256};
        }
        const QString id = job.id;
        FInFlight = id;
        FWorker->Post<TFinishResult>(
            [task, known, cancel = FCancel] { return FinishHourFile(task, cancel.get(), known); }, this,
            [this, id](const TFinishResult& result) { FilesFinished(id, result); });
        deferred.Rethrow();
        return;
    }
}

void THourArchive::FilesFinished(const QString& id, const TFinishResult& result) {
    if (FClosing)
        return;
    FInFlight.clear();
    TDeferredError deferred;
    bool retention = false;
    if (THourJob* job = FindJob(id)) {
        const QString name = BaseName(job->stats.file);
        ReportFiles(name, result, deferred);
        if (!result.done) {
            job->retryAt = FEnv.gpsNow() + Minutes(FilesRetryMinutes);
            deferred.Run([&] { SaveState(); });
            deferred.Run([&] {
                MainLog(QStringLiteral("?Hour file ") + name + QStringLiteral(" is tried again in 10 minutes"));
            });
        } else {
            job->filesDone = true;
            job->result = result;
            bool recorded = false;
            deferred.Run([&] { recorded = WriteRecord(*job); });
            if (recorded)
                FJobs.removeIf([&](const THourJob& j) { return j.id == id; });
            deferred.Run([&] { SaveState(); });
            retention = recorded;
        }
    }
    // A stopped archive no longer looks after the site's files.
    if (retention && !FStopping)
        deferred.Run([&] { StartRetention(); });
    deferred.Run([&] { DispatchNext(); });
    deferred.Run([&] { CheckDrained(); });
    deferred.Rethrow();
}

void THourArchive::ReportFiles(const QString& name, const TFinishResult& result, TDeferredError& deferred) {
    for (const QString& problem : result.problems)
        deferred.Run([&] { MainLog(QStringLiteral("?Hour file ") + name + QStringLiteral(": ") + problem); });
    if (result.compressed)
        deferred.Run([&] {
            MainLog(QStringLiteral("Compressed ") + name + QStringLiteral(" into ") + BaseName(result.finalFile) +
                    QStringLiteral(": ") + IntToGrouped(result.compressedFrom) + QStringLiteral(" bytes into ") +
                    IntToGrouped(result.compressedTo) + QStringLiteral(", read back and checked"));
        });
}

bool THourArchive::WriteRecord(THourJob& job, bool withHook) {
    const double offset = FInputs.gpsOffsetSeconds / SecondsPerDay;
    THourRecord record;
    record.site = SiteOf(job.stats.file);
    record.file = BaseName(job.result.finalFile);
    record.hour = job.stats.hour;
    record.bytes = job.result.bytes;
    record.sha256 = job.result.finalFile.isEmpty() ? QByteArray() : job.result.sha256;
    record.firstByteUtc = job.stats.firstByte > 0 ? job.stats.firstByte - offset : 0;
    record.lastByteUtc = job.stats.lastByte > 0 ? job.stats.lastByte - offset : 0;
    record.connections = job.stats.connections;
    record.longestSilence = job.stats.LongestSilence(job.until);
    record.partial = job.partial;
    record.covered = job.stats.covered;
    record.content = job.content;
    const QString recordFile = RecordFileOf(job.stats.file);
    try {
        EnsureFolderFor(recordFile);
        AppendHourRecord(recordFile, record);
        ++CaptureCounters.completedHours;
    } catch (const std::exception& e) {
        job.retryAt = FEnv.gpsNow() + Minutes(RecordRetryMinutes);
        MainLog(QStringLiteral("?Cannot write the record of hour ") + GpsHourIso(record.hour) + QStringLiteral(" to ") +
                recordFile + QStringLiteral(": ") + ErrorText(e));
        return false;
    }
    // Cut short while its hour goes on: kept for the next run, unless this one goes on with it.
    if (job.partial && job.stats.hour >= GpsHourIndex(FEnv.gpsNow()) && !FLedger.Contains(job.stats.file)) {
        THourStats carried = job.stats;
        carried.recordedPartial = true;
        FCarried << carried;
    }
    if (withHook && !FInputs.options.onHourComplete.trimmed().isEmpty()) {
        THookJob hook;
        hook.id = NewId();
        hook.stateFile = StateFileOf(job.stats.file);
        hook.folder = QFileInfo(job.stats.file).path();
        hook.file = job.result.finalFile.isEmpty() ? QString() : QFileInfo(job.result.finalFile).absoluteFilePath();
        hook.site = record.site;
        hook.hour = GpsHourIso(record.hour);
        hook.bytes = record.bytes;
        hook.sha256 = QString::fromLatin1(record.sha256);
        hook.partial = record.partial;
        hook.epochs = JsonText(record.content.value(QStringLiteral("epochs")));
        hook.completeness = JsonText(record.content.value(QStringLiteral("completeness")));
        hook.due = UtcNow();
        FHooks->Supersede(hook);
        FHooks->Add(hook);
    } else {
        THookJob any;
        any.stateFile = StateFileOf(job.stats.file);
        any.site = record.site;
        any.hour = GpsHourIso(record.hour);
        FHooks->Supersede(any);
    }
    MainLog(QStringLiteral("Hour ") + GpsHourIso(record.hour) + QStringLiteral(" complete: ") +
            (record.file.isEmpty() ? QStringLiteral("no data") : record.file) + QStringLiteral(", ") +
            IntToGrouped(record.bytes) + QStringLiteral(" bytes") +
            (record.partial ? QStringLiteral(", partial") : QString()));
    return true;
}

void THourArchive::RetryRecords() {
    const TDateTime gps = FEnv.gpsNow();
    TDeferredError deferred;
    QStringList written;
    for (THourJob& job : FJobs) {
        if (!job.filesDone || job.retryAt > gps)
            continue;
        bool recorded = false;
        deferred.Run([&] { recorded = WriteRecord(job); });
        if (recorded)
            written << job.id;
    }
    if (!written.isEmpty()) {
        FJobs.removeIf([&](const THourJob& j) { return written.contains(j.id); });
        deferred.Run([&] { SaveState(); });
    }
    deferred.Rethrow();
}

// heldBytes >= 0: room is wanted for capture data waiting to be written, besides the floor.
void THourArchive::StartRetention(qint64 heldBytes) {
    const int keepDays = FInputs.options.KeepDays();
    const qint64 minFreeMB = FInputs.options.MinFreeMB();
    if (keepDays <= 0 && minFreeMB <= 0)
        return;
    const TDateTime gps = FEnv.gpsNow();
    TRetentionRequest request;
    request.currentHour = GpsHourIndex(gps);
    request.folder = QFileInfo(CurrentName(request.currentHour)).path();
    request.site = NormalizeSite(FInputs.siteText);
    request.gpsNow = gps;
    request.utcNow = UtcNow();
    request.keepDays = keepDays;
    request.minFreeMB = minFreeMB;
    request.heldBytes = heldBytes;
    auto keep = [&](const QString& file) { request.keep << BaseName(file) << BaseName(GzipFileOf(file)); };
    for (const THourStats& s : FLedger.Entries())
        keep(s.file);
    for (const THourStats& s : FCarried)
        keep(s.file);
    for (const THourJob& j : FJobs)
        keep(j.stats.file);
    for (const THookJob& h : FHooks->Jobs())
        if (!h.file.isEmpty())
            request.keep << BaseName(h.file);
    FInFlight = RetentionInFlight;
    FWorker->Post<TRetentionResult>(
        [request, freeBytes = FEnv.freeBytes] { return TRetention::Apply(request, freeBytes); }, this,
        [this, request](const TRetentionResult& result) { RetentionFinished(result, request); });
}

void THourArchive::RetentionFinished(const TRetentionResult& result, const TRetentionRequest& request) {
    if (FClosing)
        return;
    FInFlight.clear();
    const qint64 minFreeMB = request.minFreeMB;
    const QString& site = request.site;
    const bool forRoom = request.heldBytes >= 0;
    // Nothing could be deleted: looking again at every flush would only scan the folder again.
    FNextRoom = forRoom && result.deleted.isEmpty() ? FEnv.gpsNow() + Minutes(RoomRetryMinutes) : 0;
    const QString waiting = request.heldBytes > 0 ? QStringLiteral(", ") + IntToGrouped(request.heldBytes) +
                                                        QStringLiteral(" bytes waiting to be written")
                                                  : QString();
    TDeferredError deferred;
    for (const TRetentionDeletion& d : result.deleted)
        deferred.Run([&] {
            MainLog(QStringLiteral("Deleted ") + d.name + QStringLiteral(", ") + IntToGrouped(d.size) +
                    QStringLiteral(" bytes: ") +
                    (d.forSpace ? QStringLiteral("less than ") + IntToGrouped(minFreeMB) + QStringLiteral(" MiB free") +
                                      waiting
                                : QStringLiteral("older than %1 days").arg(FInputs.options.KeepDays())));
        });
    for (const QString& problem : result.problems)
        deferred.Run([&] { MainLog(QStringLiteral("?Retention: ") + problem); });
    // Once per shortage: a full disk is looked at again every minute.
    if (result.spaceShort && !FSpaceShortSaid)
        deferred.Run([&] {
            MainLog(QStringLiteral("?Less than ") + IntToGrouped(minFreeMB) +
                    QStringLiteral(" MiB free and no completed file of ") + site + QStringLiteral(" left to delete") +
                    waiting);
        });
    FSpaceShortSaid = result.spaceShort;
    deferred.Run([&] { DispatchNext(); });
    deferred.Run([&] { CheckDrained(); });
    deferred.Rethrow();
}

// A full file system cannot wait for an hour to complete: while capture data is held for lack of room, or the
// free space is under the floor, the site's oldest completed files go now, until the held bytes fit as well.
void THourArchive::MakeRoom() {
    if (!FInFlight.isEmpty() || FStopping)
        return;
    const bool full = Backlog.noSpace && BacklogHolding() > 0;
    const qint64 minFreeMB = FInputs.options.MinFreeMB();
    if (minFreeMB <= 0) {
        // Deleting data nobody asked to delete would be worse than holding, and in the end dropping, new data.
        if (full && !FRoomRefusedSaid)
            MainLog(QStringLiteral("?The file system of ") + QFileInfo(FInputs.outPath).absoluteFilePath() +
                    QStringLiteral(" is full; capture data is held for retry and no file is deleted to make room, "
                                   "as --min-free-mb is off"));
        FRoomRefusedSaid = full;
        return;
    }
    const TDateTime gps = FEnv.gpsNow();
    if (gps < FNextRoom)
        return;
    if (!full) {
        const QString folder = QFileInfo(CurrentName(GpsHourIndex(gps))).path();
        const qint64 free = FEnv.freeBytes(folder);
        if (free < 0 || free >= minFreeMB * MiB)
            return;
    }
    StartRetention(full ? BacklogHolding() : 0);
}

void THourArchive::Stop() {
    if (FClosing || FStopping)
        return;
    FStopping = true;
    FHooks->Shutdown();
    TDeferredError deferred;
    FInputs = FEnv.inputs();
    const TDateTime gps = FEnv.gpsNow();
    const qint64 hour = GpsHourIndex(gps);
    QStringList closed;
    for (const THourStats& s : FLedger.Entries()) {
        const bool partial = s.hour >= hour;
        deferred.Run([&] { closed << Complete(s.file, partial, partial ? gps : GpsHourStart(s.hour + 1)); });
    }
    for (const QString& id : closed)
        if (THourJob* job = FindJob(id); job && !EarlierJobFor(*job))
            deferred.Run([&] { PrepareHandOut(*job); });
    deferred.Run([&] { DispatchNext(); });
    deferred.Run([&] { CheckDrained(); });
    deferred.Rethrow();
}

void THourArchive::Follow(std::unique_ptr<THourArchive> predecessor) {
    THourArchive* p = predecessor.release();
    // A child, so it never outlives this one, whatever becomes of its work.
    p->setParent(this);
    FRetiring = p;
    FDigests.TakeFrom(p->FDigests);
    if (FKnownStation.isEmpty())
        FKnownStation = p->FKnownStation;
    const qint64 hour = GpsHourIndex(FEnv.gpsNow());
    for (const THourStats& s : p->FLedger.Entries())
        if (s.hour >= hour)
            FHanded << s;
    p->FDrained = [this] { PredecessorDone(); };
    p->Stop();
}

void THourArchive::PredecessorDone() {
    // Its call is still on the stack.
    FRetiring->deleteLater();
    FRetiring = nullptr;
    CheckDrained();
}

void THourArchive::CheckDrained() {
    if (!FStopping || FClosing || !FInFlight.isEmpty() || FRetiring)
        return;
    FClosing = true;
    // What could not be done now (a retry that is not due) is in the state for whoever takes the site up.
    TDeferredError deferred;
    deferred.Run([&] { SaveState(); });
    // Whoever takes the site up reads the state files: not before they hold this last save.
    if (FStateWrite->Pending())
        FDrainOnSave = true;
    else if (FDrained)
        FDrained();
    deferred.Rethrow();
}

bool THourArchive::HeldBehind(const QString& stateFile) const {
    for (const THourArchive* p = FRetiring; p; p = p->FRetiring)
        if (p->FLoaded.contains(stateFile) || p->FStateFiles.contains(stateFile))
            return true;
    return false;
}

void THourArchive::NoteWritten(const TCaptureRun& run, qint64 at, qint64 written) {
    if (!FClosing && FDigests.NoteWritten(run, at, written))
        StartCatchUp(run.fn, at);
}

void THourArchive::StartCatchUp(const QString& file, qint64 before) {
    const TRunningDigests::TCatchUp round = FDigests.CatchUpOf(file);
    struct TOutcome {
        bool ok = false;
        QString error;
    };
    FWorker->Post<TOutcome>(
        [round, cancel = FCatchUpCancel] {
            TOutcome outcome;
            outcome.ok = TRunningDigests::HashFrom(round.file, *round.progress, outcome.error, cancel.get());
            return outcome;
        },
        this,
        [this, round, before](const TOutcome& outcome) { CatchUpFinished(round, before, outcome.ok, outcome.error); });
}

void THourArchive::CatchUpFinished(const TRunningDigests::TCatchUp& round, qint64 before, bool ok,
                                   const QString& error) {
    if (FClosing)
        return;
    switch (FDigests.CaughtUp(round, ok)) {
    case TRunningDigests::TRound::Stale:
        break;
    case TRunningDigests::TRound::Again:
        StartCatchUp(round.file, before);
        break;
    case TRunningDigests::TRound::Broken:
        MainLog(QStringLiteral("?Cannot hash ") + round.file + QStringLiteral(" as it is written") +
                (error.isEmpty() ? QString() : QStringLiteral(": ") + error) +
                QStringLiteral("; its hour is read back when it is recorded"));
        break;
    case TRunningDigests::TRound::Caught:
        // The hash also covers what this run wrote meanwhile; the line is about what was there before.
        MainLog(QStringLiteral("Hashed the ") + IntToGrouped(before) + QStringLiteral(" bytes of ") +
                BaseName(round.file) + QStringLiteral(" written before this run; its hash now follows the writes"));
        break;
    }
}

// Nothing here may take longer than moments: the file is synced and its record comes from the hash kept as it
// was written, or from reading it back when it is small. False: left as it is for the next start.
bool THourArchive::FinishAtExit(const THourJob& job, TFinishResult& result) {
    const QString& cap = job.stats.file;
    const qint64 size = SizeOrMissing(cap);
    // Earlier bytes of the hour are in a compressed member, or in a compression cut short: too much to read now.
    if (SizeOrMissing(GzipFileOf(cap)) >= 0 || SizeOrMissing(ClosingFileOf(cap)) >= 0)
        return false;
    if (size < 0) {
        result.done = true; // an hour without a file
        return true;
    }
    QString error;
    if (!SyncFileData(cap, &error)) {
        result.problems << QStringLiteral("cannot sync ") + cap + QStringLiteral(": ") + error;
        return false;
    }
    if (const auto digest = FDigests.Take(cap, size, ExitReadLimit)) {
        result.done = true;
        result.finalFile = cap;
        result.bytes = digest->bytes;
        result.sha256 = digest->sha256;
        return true;
    }
    if (size > ExitReadLimit)
        return false;
    result = FinishHourFile(TFinishTask{cap, false, job.gzBefore}, nullptr);
    return result.done;
}

void THourArchive::Shutdown() {
    if (FClosing)
        return;
    TDeferredError deferred;
    if (FRetiring) {
        // The stopped capture's work gives up too; its jobs are in the state for the next start.
        deferred.Run([&] { FRetiring->Shutdown(); });
        delete FRetiring;
        FRetiring = nullptr;
    }
    FClosing = true;
    // File work in progress gives up between blocks and leaves its source in place for the next start. A file
    // written before this run that is still being hashed gets a few seconds more: its hour can then be
    // recorded now.
    FCancel->store(true);
    WaitForWrites(ExitCatchUpMs);
    FCatchUpCancel->store(true);
    // Also the last save of the stopped capture's archive, before its state files are read here.
    WaitForWrites(ExitWriteMs);
    FInFlight.clear();
    FHooks->Shutdown();
    // Bytes moved aside for a compression that did not land go back under their own name.
    for (const THourJob& job : std::as_const(FJobs)) {
        const QString& cap = job.stats.file;
        if (job.handedOut && SizeOrMissing(ClosingFileOf(cap)) >= 0 && SizeOrMissing(GzipFileOf(cap)) == job.gzBefore)
            RenameNoReplace(ClosingFileOf(cap), cap);
    }

    FInputs = FEnv.inputs();
    const TDateTime gps = FEnv.gpsNow();
    const qint64 hour = GpsHourIndex(gps);
    // What the stopped capture left is merged in before anything of it is saved over.
    for (const THourStats& s : FLedger.Entries())
        deferred.Run([&] { EnsureLoaded(StateFileOf(s.file)); });
    QStringList closed;
    for (const THourStats& s : FLedger.Entries()) {
        const bool partial = s.hour >= hour;
        deferred.Run([&] { closed << Complete(s.file, partial, partial ? gps : GpsHourStart(s.hour + 1)); });
    }
    for (const QString& id : closed) {
        THourJob* job = FindJob(id);
        if (!job || EarlierJobFor(*job))
            continue;
        TFinishResult result;
        const bool finished = FinishAtExit(*job, result);
        const QString name = BaseName(job->stats.file);
        ReportFiles(name, result, deferred);
        if (!finished) {
            deferred.Run([&] {
                MainLog(QStringLiteral("Hour ") + GpsHourIso(job->stats.hour) +
                        QStringLiteral(" is recorded at the next start"));
            });
            continue;
        }
        // Compression waits for the next start, and the hook for the record that names the compressed file.
        const bool compressLater = job->gzip && !result.finalFile.isEmpty();
        job->filesDone = true;
        job->result = result;
        bool recorded = false;
        deferred.Run([&] { recorded = WriteRecord(*job, !compressLater); });
        if (!recorded)
            continue;
        if (compressLater) {
            job->filesDone = false;
            job->result = TFinishResult{};
        } else {
            FJobs.removeIf([&](const THourJob& j) { return j.id == id; });
        }
    }
    deferred.Run([&] { SaveState(); });
    // The program ends next: the state lands first.
    WaitForWrites(ExitWriteMs);
    deferred.Rethrow();
}

bool THourArchive::WaitForWrites(int ms) {
    return FWorker->WaitForDone(ms);
}

void THourArchive::EnsureLoaded(const QString& stateFile) {
    if (FLoaded.contains(stateFile))
        return;
    if (HeldBehind(stateFile)) {
        // The archive of a stopped capture still works on it and is taken up once it is done; capture that
        // goes on in the same hour meanwhile carries on with the hour's statistics so far.
        for (const THourStats& s : std::as_const(FHanded))
            if (StateFileOf(s.file) == stateFile && !FLedger.Contains(s.file)) {
                FLedger.Entry(s.file, s.hour) = s;
                FTakenOver.insert(s.file);
            }
        FHanded.removeIf([&](const THourStats& s) { return StateFileOf(s.file) == stateFile; });
        return;
    }
    FLoaded.insert(stateFile);
    QFile file(stateFile);
    if (!file.exists())
        return;
    TArchiveState state;
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !TArchiveState::FromBytes(file.readAll(), state, error)) {
        file.close();
        const QString aside = stateFile + QStringLiteral(".unreadable");
        QFile::remove(aside);
        QFile::rename(stateFile, aside);
        MainLog(QStringLiteral("?Hour archive state ") + stateFile + QStringLiteral(" cannot be read (") +
                (error.isEmpty() ? file.errorString() : error) + QStringLiteral("); kept as ") + aside);
        return;
    }
    FStateFiles.insert(stateFile);
    // What this run has heard from the stream itself is newer.
    if (FKnownStation.isEmpty())
        FKnownStation = state.station;
    // The hour this run started in goes on from what the last run left, even when it is first looked at after
    // its end (a restart in its last second): else its last record would be of this run's moment alone.
    const qint64 now = GpsHourIndex(FEnv.gpsNow());
    const qint64 hour = FStartHour >= 0 ? std::min(now, FStartHour) : now;
    for (THourStats s : state.open) {
        // Carried on here from the stopped capture, and maybe completed already: what it left of the hour is older.
        if (FTakenOver.contains(s.file))
            continue;
        if (s.hour >= hour) {
            // The hour goes on after a restart: its record at completion covers the whole file.
            s.recordedPartial = false;
            if (!FLedger.Contains(s.file)) {
                FLedger.Entry(s.file, s.hour) = s;
                FTracking = true;
            }
        } else if (!s.recordedPartial) {
            // Cut short by an end without an exit: recorded now, as partial.
            THourJob job;
            job.id = NewId();
            job.stats = s;
            job.partial = true;
            job.until = GpsHourStart(s.hour + 1);
            job.gzip = GzipFor(s.file);
            FJobs << job;
        }
    }
    for (const THourJob& job : state.jobs) {
        if (FindJob(job.id))
            continue;
        FJobs << job;
        // A stop cut short before its record: the hour goes on from the statistics it closed with.
        if (job.stats.hour >= hour && job.until < GpsHourStart(job.stats.hour + 1) &&
            !FLedger.Contains(job.stats.file)) {
            THourStats s = job.stats;
            s.recordedPartial = false;
            FLedger.Entry(s.file, s.hour) = s;
            FTracking = true;
        }
    }
    const QList<THookJob> known = FHooks->Jobs();
    const auto changed = std::exchange(FHooks->Changed, nullptr);
    for (THookJob hook : state.hooks) {
        hook.stateFile = stateFile;
        if (std::none_of(known.cbegin(), known.cend(), [&](const THookJob& k) { return k.id == hook.id; }))
            FHooks->Add(hook);
    }
    FHooks->Changed = changed;
}

void THourArchive::SaveState() {
    // A state file this run has not read yet may hold what a stopped capture left: read before written over.
    QSet<QString> touched;
    for (const THourStats& s : FLedger.Entries())
        touched.insert(StateFileOf(s.file));
    for (const THourJob& j : FJobs)
        touched.insert(StateFileOf(j.stats.file));
    const TDateTime gps = FEnv.gpsNow();
    // With the hour captured now, so it moves with the output folder.
    const QString stationFile =
        FKnownStation.isEmpty() || GpsHourIndex(gps) < 0 ? QString() : StateFileOf(CurrentName(GpsHourIndex(gps)));
    if (!stationFile.isEmpty())
        touched.insert(stationFile);
    for (const QString& path : std::as_const(touched))
        EnsureLoaded(path);
    QHash<QString, TArchiveState> groups;
    for (const THourStats& s : FLedger.Entries())
        groups[StateFileOf(s.file)].open << WithCoverage(s, gps);
    for (const THourStats& s : FCarried)
        groups[StateFileOf(s.file)].open << s;
    for (const THourJob& j : FJobs)
        groups[StateFileOf(j.stats.file)].jobs << j;
    for (const THookJob& h : FHooks->Jobs())
        groups[h.stateFile].hooks << h;
    if (!stationFile.isEmpty())
        groups[stationFile].station = FKnownStation;
    QSet<QString> files = FStateFiles;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        files.insert(it.key());

    // Written on the worker, in the order of the saves; the outcome comes back to StateWritten.
    bool held = false;
    QSet<QString> heldFiles;
    QList<TLatestWrite::TFile> writes;
    for (const QString& path : files) {
        if (HeldBehind(path)) {
            held = true; // saved once the stopped capture's archive is done with it
            if (QFile::exists(path))
                heldFiles.insert(path);
            continue;
        }
        const TArchiveState state = groups.value(path);
        if (state.IsEmpty()) {
            writes << TLatestWrite::TFile{path, std::nullopt};
        } else {
            writes << TLatestWrite::TFile{path, state.ToBytes()};
            FStateFiles.insert(path);
        }
    }
    FHeldAtSave = heldFiles;
    FDirty = held;
    FSaveSoon = held && FSaveSoon;
    FLastSave = gps;
    if (!writes.isEmpty())
        FStateWrite->Write(writes);
    else
        NoteStateFiles(heldFiles);
}

void THourArchive::StateWritten(const QList<TLatestWrite::TOutcome>& outcomes) {
    TDeferredError deferred;
    bool failed = false;
    QSet<QString> holding = FHeldAtSave;
    for (const TLatestWrite::TOutcome& outcome : outcomes) {
        // A file that could not be removed still holds work, as does one that was to hold some.
        if (outcome.content || !outcome.error.isEmpty())
            holding.insert(outcome.path);
        if (outcome.error.isEmpty())
            continue;
        failed = true;
        // Once per failing streak: it is tried again at every change.
        if (!FSaveFailing)
            deferred.Run([&] {
                MainLog(QStringLiteral("?Cannot save the hour archive state to ") + outcome.path +
                        QStringLiteral(": ") + outcome.error);
            });
    }
    FSaveFailing = failed;
    deferred.Run([&] { NoteStateFiles(holding); });
    if (FDrainOnSave && !FStateWrite->Pending()) {
        FDrainOnSave = false;
        if (FDrained)
            FDrained();
    }
    deferred.Rethrow();
}

QString THourArchive::PointerFile() const {
    if (FInputs.homeFolder.isEmpty())
        return QString();
    return QDir(FInputs.homeFolder).filePath(NormalizeSite(FInputs.siteText) + QStringLiteral(".hours.where"));
}

// Once per pointer file: the state files that earlier runs left work in.
void THourArchive::ReadPointer() {
    const QString pointer = PointerFile();
    if (pointer == FPointer)
        return;
    FPointer = pointer;
    FPointed.clear();
    FAdopted = false;
    QFile file(pointer);
    if (!pointer.isEmpty() && file.open(QIODevice::ReadOnly))
        for (const QString& path : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            FPointed.insert(path);
}

// A run with another output folder leaves its open hours and hook runs in that folder's state file. They are
// carried on from here, unless an instance captures the site in that folder now: that one carries them on.
void THourArchive::AdoptEarlierFolders(const QString& stateFile) {
    ReadPointer();
    if (FPointer.isEmpty() || FAdopted)
        return;
    FAdopted = true;
    TDeferredError deferred;
    for (const QString& path : std::as_const(FPointed)) {
        if (path == stateFile || FLoaded.contains(path) || !QFile::exists(path))
            continue;
        TSiteLock lock;
        if (lock.Acquire(TSiteLock::FileNameFor(QFileInfo(path).path(), FInputs.siteText)) ==
            TSiteLock::TStatus::TakenByOther) {
            deferred.Run([&] {
                MainLog(QStringLiteral("?Hour archive work of an earlier run stays in ") + path +
                        QStringLiteral(": process %1 captures the site in that folder and carries it on")
                            .arg(lock.OwnerPid()));
            });
            continue;
        }
        lock.Release();
        deferred.Run([&] { EnsureLoaded(path); });
        deferred.Run([&] {
            MainLog(QStringLiteral("Hour archive work left in ") + path +
                    QStringLiteral(" by a run with another output folder is carried on from here"));
        });
    }
    deferred.Rethrow();
}

// Keeps the list of this site's state files that hold work, wherever their folder: those this archive keeps,
// and those named before that it has not taken up.
void THourArchive::NoteStateFiles(const QSet<QString>& holding) {
    ReadPointer();
    if (FPointer.isEmpty())
        return;
    const QString pointer = FPointer;
    QSet<QString> named = holding;
    for (const QString& path : std::as_const(FPointed))
        if (!FLoaded.contains(path) && QFile::exists(path))
            named.insert(path);
    if (named == FPointed)
        return;
    QStringList lines(named.cbegin(), named.cend());
    lines.sort();
    FPointerWrite->Write(
        {{pointer, named.isEmpty() ? std::optional<QByteArray>()
                                   : std::optional<QByteArray>(lines.join(QLatin1Char('\n')).toUtf8() + '\n')}});
}

void THourArchive::PointerWritten(const QList<TLatestWrite::TOutcome>& outcomes) {
    for (const TLatestWrite::TOutcome& outcome : outcomes) {
        // Only the pointer read last is followed: a write for one read before is done with.
        if (outcome.path != FPointer)
            continue;
        if (outcome.error.isEmpty()) {
            FPointed.clear();
            for (const QString& path :
                 QString::fromUtf8(outcome.content.value_or(QByteArray())).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                FPointed.insert(path);
            FPointerFailing = false;
            continue;
        }
        // Once per failing streak: it is tried again at every save.
        if (!std::exchange(FPointerFailing, true))
            MainLog(QStringLiteral("?Cannot note the hour archive's state files in ") + outcome.path +
                    QStringLiteral(": ") + outcome.error);
    }
}
