#include "THourHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "GpsHour.h"
#include "THourRecord.h"

THourHistory THourHistory::Read(const QString& recordFile, qint64 currentHour, qint64 tailBytes) {
    THourHistory history;
    const qint64 firstHour = currentHour - Hours;
    history.FBars.resize(Hours);
    for (int i = 0; i < Hours; ++i)
        history.FBars[i].hour = firstHour + i;

    const THourRecordTail tail = ReadHourRecordTail(recordFile, tailBytes);
    history.FBytesRead = tail.bytesRead;
    // The last record of an hour holds.
    for (const THourRecord& record : tail.records) {
        if (record.hour < firstHour || record.hour >= currentHour)
            continue;
        THourBar& bar = history.FBars[record.hour - firstHour];
        bar.recorded = true;
        bar.bytes = record.bytes;
        bar.partial = record.partial;
        bar.covered = record.covered;
    }
    return history;
}

THourHistory THourHistory::ReadOfSite(const QString& outPath, const QString& siteText, qint64 currentHour) {
    return Read(RecordFileOf(HourCaptureName(outPath, siteText, currentHour)), currentHour);
}

QByteArray THourHistory::Json() const {
    QJsonArray hours;
    for (const THourBar& bar : FBars) {
        QJsonObject entry{{QStringLiteral("gps_hour"), GpsHourIso(bar.hour)},
                          {QStringLiteral("recorded"), bar.recorded}};
        entry.insert(QStringLiteral("bytes"), bar.recorded ? QJsonValue(static_cast<double>(bar.bytes)) : QJsonValue());
        entry.insert(QStringLiteral("partial"), bar.recorded ? QJsonValue(bar.partial) : QJsonValue());
        entry.insert(QStringLiteral("covered_s"), bar.recorded ? QJsonValue(bar.covered) : QJsonValue());
        hours.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("hours"), hours}}).toJson(QJsonDocument::Compact);
}
