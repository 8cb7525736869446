#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// One GPS hour of the plot: what its last record says, or that it has none.
struct THourBar {
    qint64 hour = -1; // GPS hour index
    bool recorded = false;
    qint64 bytes = 0;
    bool partial = false;
    double covered = 0;                 // seconds
    bool beforeFirstRecord = false;     // no record, and none of the site's records is older: not yet captured
    std::optional<double> completeness; // of the epochs, where the record says what the stream held
};

// The bytes of each of the last hours from the site's "<site>.hours.jsonl". The file grows for months and
// is read on a request, so only its tail is read: a bounded amount, whatever the file's size.
class THourHistory {
public:
    static constexpr int Hours = 48;
    // Far more than 48 hours of records take, restarts and rewritten records included (about 350 bytes each).
    static constexpr qint64 TailBytes = 256 * 1024;

    // The 48 hours before `currentHour`; the hour in progress has no record yet.
    static THourHistory Read(const QString& recordFile, qint64 currentHour, qint64 tailBytes = TailBytes);
    // The same from the record file the hours of this output folder and site go to, and the hour in progress
    // with the bytes of its capture file so far.
    static THourHistory ReadOfSite(const QString& outPath, const QString& siteText, qint64 currentHour);

    const QList<THourBar>& Bars() const { return FBars; } // oldest first
    qint64 BytesRead() const { return FBytesRead; }
    // {"hours":[{"gps_hour":"2026-03-01T00:00:00","recorded":true,"bytes":N,"partial":false,"covered_s":S,
    //            "before_first_record":false,"completeness":C or null},
    //  {"gps_hour":…,"recorded":false,"bytes":null,"partial":null,"covered_s":null,"before_first_record":B,
    //   "completeness":null}, …], oldest first,
    //  "in_progress":{"gps_hour":…,"file":"kx9_062a_2026.cap","bytes":N}}
    QByteArray Json() const;

private:
    QList<THourBar> FBars;
    qint64 FBytesRead = 0;
    qint64 FCurrentHour = -1;
    QString FCurrentFile; // base name
    qint64 FCurrentBytes = 0;
};
