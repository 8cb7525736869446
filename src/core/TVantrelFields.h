#pragma once

#include <QString>
#include <QtGlobal>

#include "TDateTime.h"

// The run-time state the main window shares with the capture, link and status code.
struct TVantrelFields {
    TDateTime LastMessageTime = 0; // last received data, or last start or restart of a link
    TDateTime SocketStartTime = 0; // start of the client link, or last client connection to the server
    TDateTime ProgramStartTime = 0;
    QString CurrentFilename;      // capture-file name of the latest received chunk
    qint64 TotalRecieveCount = 0; // bytes received since start-up, refused chunks included
    qint64 RestartCount = 0;      // watchdog restarts
    qint64 FileCount = 0;         // capture-file names begun
    QString INIFilename;
    long double BPS = 0; // rate of the latest flush
};
