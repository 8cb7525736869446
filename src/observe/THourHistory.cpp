/*
 * Builds a fixed row of 48 hour bars and lays the records from the file's tail over it. Each bar
 * gets its hour before the file is opened, so a missing file or a gap in the records leaves bars
 * marked unrecorded rather than a shorter list. Json writes those bars with nulls, which keeps "no
 * record" apart from "zero bytes".
 */
#include "THourHistory.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "GpsHour.h"

qint64 GpsHourOfIso(const QString& text) {
    static const QRegularExpression iso(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}):00:00$"));
    const QRegularExpressionMatch match = iso.match(text);
    if (!match.hasMatch())
        return -1;
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    const int hour = match.captured(2).toInt();
    // The pattern checks digits only, so 2026-02-30 and hour 24 get this far and are turned away
    // here.
    if (!date.isValid() || hour > 23)
        return -1;
    // Hours are counted from 1899-12-30: 2026-03-01T00:00:00 is day 46082, hence 46082 * 24 =
    // 1105968.
    return QDate(1899, 12, 30).daysTo(date) * 24 + hour;
}

namespace {
// From one byte before the tail, so a tail that starts at a line's beginning keeps that line.
QByteArray ReadTail(QFile& file, qint64 tailBytes) {
    const qint64 size = file.size();
    if (size <= tailBytes)
        return file.read(tailBytes);
    if (!file.seek(size - tailBytes - 1))
        return {};
    // For a file of 1000 bytes and a tail of 100, reading starts at byte 899. If that byte is a
    // line end, all 100 bytes after it are kept; otherwise everything up to the first line end
    // belongs to a cut line and is dropped. A tail without a line end gives nothing.
    QByteArray tail = file.read(tailBytes + 1);
    const qsizetype firstEnd = tail.indexOf('\n');
    return firstEnd < 0 ? QByteArray() : tail.mid(firstEnd + 1);
}
} // namespace

THourHistory THourHistory::Read(const QString& recordFile, qint64 currentHour, qint64 tailBytes) {
    THourHistory history;
    const qint64 firstHour = currentHour - Hours;
    history.FBars.resize(Hours);
    for (int i = 0; i < Hours; ++i)
        history.FBars[i].hour = firstHour + i;

    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return history;
    const QByteArray tail = ReadTail(file, tailBytes);
    history.FBytesRead = tail.size();

    // A torn or half-written line never parses as a whole object, so it is skipped like any other bad line;
    // the last record of an hour holds.
    for (const QByteArray& line : tail.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            continue;
        const QJsonObject record = doc.object();
        const qint64 hour = GpsHourOfIso(record.value(QStringLiteral("gps_hour")).toString());
        // This also guards the index below: an accepted hour lies 0 to 47 places after firstHour,
        // and the -1 of an unreadable hour falls before it.
        if (hour < firstHour || hour >= currentHour)
            continue;
        const QJsonValue bytes = record.value(QStringLiteral("bytes"));
        if (!bytes.isDouble())
            continue;
        THourBar& bar = history.FBars[hour - firstHour];
        bar.recorded = true;
        bar.bytes = static_cast<qint64>(bytes.toDouble());
        bar.partial = record.value(QStringLiteral("partial")).toBool();
        bar.covered = record.value(QStringLiteral("covered_s")).toDouble();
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
        // JSON numbers are doubles here, exact for whole byte counts up to 2^53.
        entry.insert(QStringLiteral("bytes"), bar.recorded ? QJsonValue(static_cast<double>(bar.bytes)) : QJsonValue());
        entry.insert(QStringLiteral("partial"), bar.recorded ? QJsonValue(bar.partial) : QJsonValue());
        entry.insert(QStringLiteral("covered_s"), bar.recorded ? QJsonValue(bar.covered) : QJsonValue());
        hours.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("hours"), hours}}).toJson(QJsonDocument::Compact);
}
