/*
 * Turns the outcome of one hour into a single JSON line and appends it to the record file. The
 * object is put together by hand, which fixes the order of its keys, and texts go through the
 * escaping function here. Line ends inside a text are escaped, so one record is exactly one line.
 */
#include "THourRecord.h"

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
// Lets a reader tell an absent value from an empty text. The site does not go through here, so an
// empty one is written as "".
QByteArray TextOrNull(const QString& text) {
    return text.isEmpty() ? QByteArray("null") : JsonString(text);
}
} // namespace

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
    // Fixed notation with three decimals keeps exponents out: 12.5 is written as 12.500.
    line += ",\"longest_silence_s\":" + QByteArray::number(longestSilence, 'f', 3);
    line += ",\"partial\":" + QByteArray(partial ? "true" : "false");
    line += ",\"covered_s\":" + QByteArray::number(covered, 'f', 3);
    return line + "}\n";
}

void AppendHourRecord(const QString& recordFile, const THourRecord& record) {
    AppendDurably(recordFile, record.Line());
}
