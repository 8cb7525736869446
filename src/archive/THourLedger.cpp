/*
 * Keeps what is known of the hours still open and measures silence within them. Bytes noted on an
 * hour's stats close the silence running until then and move its last byte. The silence still
 * running is added only when the longest one is asked for. The stats pass through JSON and back
 * unchanged, so an hour can go on from saved state. The table hands out references into itself,
 * which hold only until an entry is added or taken.
 */
#include "THourLedger.h"

#include <algorithm>

#include "GpsHour.h"

namespace {
// Before its first byte an hour is silent only as far as the program saw it.
TDateTime SilenceFrom(const THourStats& s) {
    if (s.lastByte > 0)
        return s.lastByte;
    // With coverage from 10:20 in the hour from 10:00, silence counts from 10:20. An unknown
    // coverage start is 0, so the hour's start wins.
    return std::max(GpsHourStart(s.hour), s.coveredFrom);
}
} // namespace

void THourStats::NoteBytes(TDateTime gps) {
    // Must be read before lastByte moves, or the gap would always come out as 0. After a clock
    // step back the gap is negative and loses to closedGap.
    const TDateTime from = SilenceFrom(*this);
    closedGap = std::max(closedGap, (gps - from) * SecondsPerDay);
    if (firstByte <= 0)
        firstByte = gps;
    // A clock stepped back must not make the hour's last byte earlier than one already seen.
    lastByte = std::max(lastByte, gps);
}

double THourStats::LongestSilence(TDateTime until) const {
    // Silence after the hour's end belongs to the next hour. With a last byte at 10:58:00, `until`
    // 11:05:00 and a closedGap of 12, the end is cut to 11:00:00 and the result is 120 s.
    const TDateTime end = std::min(until, GpsHourStart(hour + 1));
    return std::max(closedGap, std::max(0.0, (end - SilenceFrom(*this)) * SecondsPerDay));
}

bool THourStats::CoveredFromStart() const {
    return coveredFrom > 0 && coveredFrom <= GpsHourStart(hour);
}

QJsonObject THourStats::ToJson() const {
    return QJsonObject{{QStringLiteral("file"), file},
                       {QStringLiteral("hour"), static_cast<double>(hour)},
                       {QStringLiteral("first"), firstByte},
                       {QStringLiteral("last"), lastByte},
                       {QStringLiteral("connections"), static_cast<double>(connections)},
                       {QStringLiteral("gap"), closedGap},
                       {QStringLiteral("recordedPartial"), recordedPartial},
                       {QStringLiteral("covered"), covered},
                       {QStringLiteral("coveredFrom"), coveredFrom}};
}

THourStats THourStats::FromJson(const QJsonObject& json) {
    THourStats s;
    s.file = json.value(QStringLiteral("file")).toString();
    // A missing hour reads as -1, the mark for no hour, because 0 would be a valid index. The
    // other fields fall back to their own empty values.
    s.hour = static_cast<qint64>(json.value(QStringLiteral("hour")).toDouble(-1));
    s.firstByte = json.value(QStringLiteral("first")).toDouble();
    s.lastByte = json.value(QStringLiteral("last")).toDouble();
    s.connections = static_cast<qint64>(json.value(QStringLiteral("connections")).toDouble());
    s.closedGap = json.value(QStringLiteral("gap")).toDouble();
    s.recordedPartial = json.value(QStringLiteral("recordedPartial")).toBool();
    s.covered = json.value(QStringLiteral("covered")).toDouble();
    s.coveredFrom = json.value(QStringLiteral("coveredFrom")).toDouble();
    return s;
}

// `hour` counts only when the entry is made; a known file keeps the hour it has.
THourStats& THourLedger::Entry(const QString& file, qint64 hour) {
    if (FLast && file == FLastFile)
        return *FLast;
    auto it = FEntries.find(file);
    if (it == FEntries.end()) {
        THourStats fresh;
        fresh.file = file;
        fresh.hour = hour;
        it = FEntries.insert(file, fresh);
    }
    FLastFile = file;
    // Set after the insertion, which may have moved the table's entries and left the old pointer
    // dangling.
    FLast = &it.value();
    return *FLast;
}

THourStats* THourLedger::Find(const QString& file) {
    auto it = FEntries.find(file);
    return it == FEntries.end() ? nullptr : &it.value();
}

// An unknown name gives default stats with hour -1.
THourStats THourLedger::Take(const QString& file) {
    // Any change of the table may move its entries.
    FLast = nullptr;
    FLastFile.clear();
    return FEntries.take(file);
}

QList<THourStats> THourLedger::Entries() const {
    QList<THourStats> list = FEntries.values();
    std::sort(list.begin(), list.end(), [](const THourStats& a, const THourStats& b) {
        return a.hour != b.hour ? a.hour < b.hour : a.file < b.file;
    });
    return list;
}
