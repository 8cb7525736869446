#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "TDateTime.h"

// One line of "<site>.hours.jsonl": what became of one GPS hour.
struct THourRecord {
    QString site;
    QString file;               // base name as it stands (".cap" or ".cap.gz"); empty: the hour has no file
    qint64 hour = -1;           // GPS hour index
    qint64 bytes = 0;           // uncompressed bytes of the whole file
    QByteArray sha256;          // hex, of the uncompressed bytes; empty with no file
    TDateTime firstByteUtc = 0; // 0 when nothing arrived in this hour while the program ran
    TDateTime lastByteUtc = 0;
    qint64 connections = 0;
    double longestSilence = 0; // seconds
    bool partial = false;      // not seen from its start, or cut short by an exit
    double covered = 0;        // seconds of the hour the program was capturing in
    QJsonObject content;       // what the stream held, as the station summed it up; empty: no such key

    // The JSON object and a line end.
    QByteArray Line() const;
};

// Quotes and escapes a text as a JSON string.
QByteArray JsonString(const QString& text);
// Appends the record's line with one write and forces it to the disk. Throws EInOutError.
void AppendHourRecord(const QString& recordFile, const THourRecord& record);

// A line read back as a record; nothing for a line that is no whole record (torn, another's text, no hour or byte
// count). The byte times are left at 0: no reader of the file needs them.
std::optional<THourRecord> ParseHourRecord(const QByteArray& line);

// The records at the end of a record file, oldest first, reading no more than `tailBytes` of it whatever its size.
// A line cut by the start of the tail and a line that is no record are passed over.
struct THourRecordTail {
    QList<THourRecord> records;
    QByteArray lastLine; // the last record's line as stored, without its line end; empty when there is none
    qint64 bytesRead = 0;
};
THourRecordTail ReadHourRecordTail(const QString& recordFile, qint64 tailBytes);
// The last record's line of a record file as stored, without its line end; empty when there is none.
QByteArray LastHourRecordLine(const QString& recordFile);
