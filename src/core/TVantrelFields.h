#pragma once

#include <QString>
#include <QtGlobal>

#include "TDateTime.h"
#include "uClock.h"

// The run-time state the main window shares with the capture, link and status code. Every age (latency,
// rates, runtime) is measured on the monotonic ticks, so a zone change or a clock step changes none.
struct TVantrelFields {
    TDateTime LastMessageTime = 0; // last received data, or last start or restart of a link
    TTick LastMessageTick = 0;     // the same moment on the monotonic clock
    TDateTime SocketStartTime = 0; // start of the client link, or last client connection to the server
    TTick SocketStartTick = 0;
    TDateTime ProgramStartTime = 0;
    TTick ProgramStartTick = TickNow(); // the window is built at start-up
    QString CurrentFilename;            // capture-file name of the latest received chunk
    qint64 TotalRecieveCount = 0;       // bytes received since start-up, refused chunks included
    qint64 RestartCount = 0;            // watchdog restarts
    qint64 FileCount = 0;               // capture-file names begun
    QString INIFilename;
    long double BPS = 0; // rate of the latest flush
};

// Every place that notes data or a link start goes through these, so the two clocks never disagree.
inline void StampLastMessage(TVantrelFields& fields) {
    fields.LastMessageTime = Now();
    fields.LastMessageTick = TickNow();
}
inline void StampSocketStart(TVantrelFields& fields) {
    fields.SocketStartTime = Now();
    fields.SocketStartTick = TickNow();
}
// Seconds since data last arrived, as the panel, the lamp and both watchdogs see it.
inline double LatencySeconds(const TVantrelFields& fields, TTick now) {
    return SecondsBetween(fields.LastMessageTick, now);
}
