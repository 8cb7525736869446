/*
 * Builds the hour-by-hour history of a site from the end of its record file and gives it out as
 * JSON. Read lays out one bar for each of the Hours before the current one, then fills them from
 * the lines that parse; ReadOfSite finds the files and adds the name and size of the capture in
 * progress. The current hour has no bar and appears only in that last part.
 */
#include "THourHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "GpsHour.h"
#include "THourRecord.h"

namespace {
// The file's last `tailBytes` at most, from the start of a line; whether that is the file's own start.
QByteArray ReadTail(const QString& path, qint64 tailBytes, bool& fromStart) {
    // Stays true for a file that cannot be opened: with no records, Read then marks every bar as
    // before the first record.
    fromStart = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size <= tailBytes)
        return file.read(tailBytes);
    fromStart = false;
    // One byte more, to tell whether the tail begins a line.
    if (!file.seek(size - tailBytes - 1))
        return {};
    // For 1000 bytes and a tail of 100 this reads 101 from offset 899. If byte 899 is a line feed,
    // the whole tail is kept; otherwise the cut line goes, up to its line feed.
    const QByteArray tail = file.read(tailBytes + 1);
    const qsizetype firstEnd = tail.indexOf('\n');
    // Without a line feed the tail lies inside one long line, and nothing of it is usable.
    return firstEnd < 0 ? QByteArray() : tail.mid(firstEnd + 1);
}

std::optional<double> CompletenessOf(const QByteArray& line) {
    const QJsonValue value = QJsonDocument::fromJson(line)
                                 .object()
                                 .value(QStringLiteral("content"))
                                 .toObject()
                                 .value(QStringLiteral("completeness"));
    // A missing or non-numeric value gives none, which Json writes as null and not as 0.
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}
} // namespace

THourHistory THourHistory::Read(const QString& recordFile, qint64 currentHour, qint64 tailBytes) {
    THourHistory history;
    history.FCurrentHour = currentHour;
    // Bar i stands for hour firstHour + i, so the last one is currentHour - 1; the indexing below
    // relies on this.
    const qint64 firstHour = currentHour - Hours;
    history.FBars.resize(Hours);
    for (int i = 0; i < Hours; ++i)
        history.FBars[i].hour = firstHour + i;

    bool fromStart = true;
    const QByteArray tail = ReadTail(recordFile, tailBytes, fromStart);
    history.FBytesRead = tail.size();
    // Only a tail that holds the file's start knows the site's first record; records in front of it are older.
    qint64 firstRecorded = fromStart ? currentHour : firstHour;
    // A torn or half-written line never parses as a whole record, so it is passed over like any other bad line.
    // The last record of an hour holds.
    for (const QByteArray& line : tail.split('\n')) {
        const std::optional<THourRecord> record = ParseHourRecord(line);
        if (!record)
            continue;
        // Taken before the range check, so a record older than the bars still shows that the site
        // was already recording.
        firstRecorded = std::min(firstRecorded, record->hour);
        // Also keeps the index below within FBars.
        if (record->hour < firstHour || record->hour >= currentHour)
            continue;
        THourBar& bar = history.FBars[record->hour - firstHour];
        bar.recorded = true;
        bar.bytes = record->bytes;
        bar.partial = record->partial;
        bar.covered = record->covered;
        bar.completeness = CompletenessOf(line);
    }
    // If the first record is of hour 503 and the bars begin at 500, then 500 to 502 are marked,
    // while an empty 504 is a gap. A cut tail marks none, as firstRecorded is then firstHour or
    // earlier.
    for (THourBar& bar : history.FBars)
        bar.beforeFirstRecord = !bar.recorded && bar.hour < firstRecorded;
    return history;
}

THourHistory THourHistory::ReadOfSite(const QString& outPath, const QString& siteText, qint64 currentHour) {
    const QString current = HourCaptureName(outPath, siteText, currentHour);
    THourHistory history = Read(RecordFileOf(current), currentHour);
    const QFileInfo file(current);
    history.FCurrentFile = file.fileName();
    history.FCurrentBytes = file.exists() ? file.size() : 0;
    return history;
}

QByteArray THourHistory::Json() const {
    QJsonArray hours;
    for (const THourBar& bar : FBars) {
        QJsonObject entry{{QStringLiteral("gps_hour"), GpsHourIso(bar.hour)},
                          {QStringLiteral("recorded"), bar.recorded}};
        // Null for an hour without a record, to tell it from one recorded with 0 bytes.
        entry.insert(QStringLiteral("bytes"), bar.recorded ? QJsonValue(static_cast<double>(bar.bytes)) : QJsonValue());
        entry.insert(QStringLiteral("partial"), bar.recorded ? QJsonValue(bar.partial) : QJsonValue());
        entry.insert(QStringLiteral("covered_s"), bar.recorded ? QJsonValue(bar.covered) : QJsonValue());
        entry.insert(QStringLiteral("before_first_record"), bar.beforeFirstRecord);
        entry.insert(QStringLiteral("completeness"), bar.completeness ? QJsonValue(*bar.completeness) : QJsonValue());
        hours.append(entry);
    }
    const QJsonObject progress{{QStringLiteral("gps_hour"), GpsHourIso(FCurrentHour)},
                               {QStringLiteral("file"), FCurrentFile},
                               {QStringLiteral("bytes"), static_cast<double>(FCurrentBytes)}};
    return QJsonDocument(QJsonObject{{QStringLiteral("hours"), hours}, {QStringLiteral("in_progress"), progress}})
        .toJson(QJsonDocument::Compact);
}
