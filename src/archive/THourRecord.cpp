/*
 * Turns the record of one GPS hour into a line of JSON and reads such lines back. Line builds the
 * text key by key, and AppendHourRecord passes it on to be appended. Going the other way,
 * ReadHourRecordTail cuts the end of a record file into lines and lets ParseHourRecord decide
 * which of them are records. Both directions rely on a record never holding a raw line break, so
 * that '\n' can only mean the end of a record.
 */
#include "THourRecord.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "ArchiveFiles.h"
#include "GpsHour.h"

QByteArray JsonString(const QString& text) {
    QByteArray out("\"");
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out +=
                    QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out + '"';
}

namespace {
// A null reads back as an empty string in ParseHourRecord, so an empty text survives the round
// trip.
QByteArray TextOrNull(const QString& text) {
    return text.isEmpty() ? QByteArray("null") : JsonString(text);
}
} // namespace

// Numbers are written without quotes, the seconds with three decimals: 12.3456 becomes 12.346.
QByteArray THourRecord::Line() const {
    QByteArray line("{");
    line += "\"site\":" + JsonString(site);
    line += ",\"file\":" + TextOrNull(file);
    line += ",\"gps_hour\":" + JsonString(GpsHourIso(hour));
    line += ",\"bytes\":" + QByteArray::number(bytes);
    line += ",\"sha256\":" + (sha256.isEmpty() ? QByteArray("null") : JsonString(QString::fromLatin1(sha256)));
    line += ",\"first_byte_utc\":" + TextOrNull(firstByteUtc > 0 ? UtcIso(firstByteUtc) : QString());
    line += ",\"last_byte_utc\":" + TextOrNull(lastByteUtc > 0 ? UtcIso(lastByteUtc) : QString());
    line += ",\"connections\":" + QByteArray::number(connections);
    line += ",\"longest_silence_s\":" + QByteArray::number(longestSilence, 'f', 3);
    line += ",\"partial\":" + QByteArray(partial ? "true" : "false");
    line += ",\"covered_s\":" + QByteArray::number(covered, 'f', 3);
    if (!content.isEmpty())
        line += ",\"content\":" + QJsonDocument(content).toJson(QJsonDocument::Compact);
    return line + "}\n";
}

void AppendHourRecord(const QString& recordFile, const THourRecord& record) {
    AppendDurably(recordFile, record.Line());
}

// Only the hour and a numeric byte count are required; any other key that is absent or of the
// wrong type leaves an empty, zero or false value.
std::optional<THourRecord> ParseHourRecord(const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    THourRecord record;
    record.hour = GpsHourOfIso(o.value(QStringLiteral("gps_hour")).toString());
    const QJsonValue bytes = o.value(QStringLiteral("bytes"));
    if (record.hour < 0 || !bytes.isDouble())
        return std::nullopt;
    // The count passes through a double, which is exact up to 2^53 bytes.
    record.bytes = static_cast<qint64>(bytes.toDouble());
    record.site = o.value(QStringLiteral("site")).toString();
    record.file = o.value(QStringLiteral("file")).toString();
    record.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
    record.connections = static_cast<qint64>(o.value(QStringLiteral("connections")).toDouble());
    record.longestSilence = o.value(QStringLiteral("longest_silence_s")).toDouble();
    record.partial = o.value(QStringLiteral("partial")).toBool();
    record.covered = o.value(QStringLiteral("covered_s")).toDouble();
    record.content = o.value(QStringLiteral("content")).toObject();
    return record;
}

namespace {
// From one byte before the tail, so a tail that starts at a line's beginning keeps that line.
QByteArray ReadTail(QFile& file, qint64 tailBytes) {
    // With 100 bytes in the file and a tail of 40, reading starts at byte 59. If that byte is a
    // line end, all 40 bytes after it are kept; otherwise everything up to the first line end is
    // dropped as a cut line.
    const qint64 size = file.size();
    if (size <= tailBytes)
        return file.read(tailBytes);
    if (!file.seek(size - tailBytes - 1))
        return {};
    QByteArray tail = file.read(tailBytes + 1);
    const qsizetype firstEnd = tail.indexOf('\n');
    return firstEnd < 0 ? QByteArray() : tail.mid(firstEnd + 1);
}
} // namespace

// A file that cannot be opened gives the same empty result as a file without records.
THourRecordTail ReadHourRecordTail(const QString& recordFile, qint64 tailBytes) {
    THourRecordTail result;
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray tail = ReadTail(file, tailBytes);
    // Counts what is left after the cut first line was dropped.
    result.bytesRead = tail.size();
    // A torn or half-written line never parses as a whole object, so it is passed over like any other bad line.
    for (const QByteArray& line : tail.split('\n')) {
        if (std::optional<THourRecord> record = ParseHourRecord(line)) {
            result.records.append(std::move(*record));
            // Overwritten by each record in turn, so the last valid line remains even when bad
            // lines follow it.
            result.lastLine = line.trimmed();
        }
    }
    return result;
}

QByteArray LastHourRecordLine(const QString& recordFile) {
    constexpr qint64 Tail = 64 * 1024; // far more than one record
    return ReadHourRecordTail(recordFile, Tail).lastLine;
}
