/*
 * Frees disk space by deleting a site's finished capture files. Apply first gathers the files that
 * may go, sorts them oldest first, then makes one pass for age and a second for free space over
 * what the first left. Failed deletions are collected as problems and do not stop the run.
 */
#include "TRetention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "ArchiveFiles.h"
#include "Files.h"
#include "GpsHour.h"

namespace {
constexpr qint64 MiB = 1024 * 1024;

struct TCandidate {
    QString name;
    qint64 hour = 0;
    TDateTime modifiedUtc = 0;
    qint64 size = 0;
    qint64 allocated = 0;
    double ageDays = 0;
};
} // namespace

TRetentionResult TRetention::Apply(const TRetentionRequest& request, const TFreeBytes& freeBytes) {
    TRetentionResult result;
    if (request.keepDays <= 0 && request.minFreeMB <= 0)
        return result;
    const QDir folder(request.folder.isEmpty() ? QStringLiteral(".") : request.folder);
    QList<TCandidate> candidates;
    for (const QString& name : folder.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
        const qint64 hour = HourOfCaptureName(name, request.site);
        // A negative hour marks a name that is not one of this site's capture files.
        if (hour < 0 || hour >= request.currentHour || request.keep.contains(name))
            continue;
        const TPathInfo info = PathInfo(folder.filePath(name));
        if (!info.exists)
            continue;
        TCandidate c;
        c.name = name;
        c.hour = hour;
        c.modifiedUtc = DateTimeFromQt(QDateTime::fromSecsSinceEpoch(info.modifiedSecs, Qt::UTC));
        c.size = info.size;
        c.allocated = info.allocated;
        // The smaller of two ages in days, counted from the end of the hour and from the last
        // change. A file whose hour ended 40 days ago but which was modified 2 days ago counts as
        // 2 days old.
        c.ageDays = std::min(request.gpsNow - GpsHourStart(hour + 1), request.utcNow - c.modifiedUtc);
        candidates << c;
    }
    std::sort(candidates.begin(), candidates.end(), [](const TCandidate& a, const TCandidate& b) {
        // The name settles ties, so files of the same hour and time still have a fixed order.
        if (a.hour != b.hour)
            return a.hour < b.hour;
        return a.modifiedUtc != b.modifiedUtc ? a.modifiedUtc < b.modifiedUtc : a.name < b.name;
    });

    auto remove = [&](const TCandidate& c, bool forSpace) {
        QFile file(folder.filePath(c.name));
        if (!file.remove()) {
            result.problems << QStringLiteral("cannot delete ") + c.name + QStringLiteral(": ") + file.errorString();
            return false;
        }
        result.deleted << TRetentionDeletion{c.name, c.size, forSpace};
        return true;
    };

    if (request.keepDays > 0) {
        QList<TCandidate> younger;
        // A file that could not be deleted stays in the list, and the space pass may try it again.
        for (const TCandidate& c : candidates)
            if (!(c.ageDays > request.keepDays && remove(c, false)))
                younger << c;
        candidates = younger;
    }
    if (request.minFreeMB > 0) {
        // A floor of 500 MB is 524288000 bytes, and held bytes come on top; the -1 that stands for
        // none adds nothing.
        const qint64 floor = request.minFreeMB * MiB + std::max<qint64>(request.heldBytes, 0);
        qint64 free = freeBytes(folder.path());
        if (free < 0) {
            result.problems << QStringLiteral("cannot learn the free space of ") + folder.path();
            return result;
        }
        // The space is compared before each deletion, so no more files go than the floor needs.
        for (const TCandidate& c : candidates) {
            if (free >= floor)
                break;
            // A file system may report freed blocks late, so the sizes freed count as well.
            if (remove(c, true))
                free = std::max(free + c.allocated, freeBytes(folder.path()));
        }
        // Also true when files are left but could not be deleted.
        result.spaceShort = free < floor;
    }
    if (!result.deleted.isEmpty())
        SyncFolder(folder.path());
    return result;
}
