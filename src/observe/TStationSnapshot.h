#pragma once

#include <QString>
#include <QtGlobal>

#include "TLiveContent.h"

// What others may watch of a station, copied by the window at each status tick (and on a request) so the
// observers never touch a widget. Times are UTC seconds since 1970; 0 means "not yet".
struct TStationSnapshot {
    // Who and what
    QString site;
    QString version;
    QString mode;     // the type as the list shows it: "TCP Client", "TCP Server", "NTRIP Client"
    QString linkText; // the panel's link line, e.g. "TCP Server ACTIVE 2 clients"
    QString mountpoint;
    QString httpAddress;    // where its own HTTP endpoint listens ("127.0.0.1:9101"); empty when it does not
    bool capturing = false; // the Active box is on and the site is ours
    bool linkUp = false;
    int clients = 0;

    // Bytes, since the program started
    qint64 bytesReceived = 0;
    qint64 bytesWritten = 0;
    qint64 bytesQueued = 0;  // received, not yet written
    qint64 bytesHeld = 0;    // held for retry after a failed write
    qint64 bytesDropped = 0; // refused or lost, each loss logged
    qint64 connects = 0;
    qint64 reconnects = 0;

    // Time
    double programStartUtc = 0;
    double socketStartUtc = 0;
    double lastByteUtc = 0;
    double sinceLastByteSeconds = -1; // on the monotonic clock; -1 before the first byte
    double latencySeconds = 0;        // since the last byte or the last start of the link
    double timeoutSeconds = 0;
    double rateLast = 0;    // bytes per second of the latest flush
    double rateAverage = 0; // since start
    qint64 gpsHour = -1;    // the GPS hour in progress (GpsHourIndex); -1 when not known

    // Files
    QString outputFolder;
    QString currentFile;
    qint64 currentFileSize = 0;
    bool writesFailing = false;
    QString writeError;
    qint64 freeBytes = -1; // of the output folder's file system; -1 when unknown
    qint64 completedHours = 0;
    qint64 hookFailures = 0;
    QString lastHourRecord; // the last line of hours.jsonl, as stored

    // Outages and the clock
    bool inOutage = false;
    qint64 outages = 0;
    double outageSeconds = 0; // of the ended outages and the one going on
    int clockSynced = -1;     // 1 synchronised, 0 not, -1 not known yet
    double clockMaxErrorSeconds = 0;

    // What the stream holds; content.enabled is false while inspection is off
    TLiveContent content;
    bool inCorruption = false; // bytes arrive, no valid frame for the set time
    qint64 corruptions = 0;
};
