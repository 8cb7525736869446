#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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

    // The JSON object and a line end.
    QByteArray Line() const;
};

// Quotes and escapes a text as a JSON string.
QByteArray JsonString(const QString& text);
// Appends the record's line with one write and forces it to the disk. Throws EInOutError.
void AppendHourRecord(const QString& recordFile, const THourRecord& record);
