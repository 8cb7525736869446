#pragma once

#include <QString>

#include "ArchiveOptions.h"
#include "ContentOptions.h"
#include "EventOptions.h"

// Items of the type list; stored types are these indexes, and a new type goes to the end.
enum class TLinkType { TcpClient = 0, TcpServer = 1, NtripClient = 2, SerialPort = 3 };

// What a station is told of its settings, read afresh from wherever they are kept (the window's controls) at
// every call: text as typed, checked where it is used.
struct TStationInputs {
    QString site;   // as typed; the station normalises it
    QString folder; // the output folder, as typed
    int type = 0;   // the type list's index; one that names no type captures as a server does
    QString typeName;
    bool active = false; // the Active box
    QString timeout;     // seconds, as typed
    QString gpsOffset;   // seconds, as typed
    QString flushAfter;  // the FlushAfter setting: seconds received bytes may wait in memory; empty: the default

    // The link's settings.
    QString address; // host name or dotted address of the peer
    QString port;
    QString listenAddress;
    QString mountpoint;
    QString ntripUser;
    QString ntripPassword;
    QString ntripVersion;
    QString tlsCaFile;
    QString maxBackoff;
    QString serialDevice;
    QString serialBaud;
    QString serialFraming;
    QString serialFlow;
    QString serialOnOpen;

    TArchiveOptions archive;
    TEventOptions events;
    TContentOptions content;
    QString httpListen;  // "ADDRESS:PORT"; empty: off
    QString metricsFile; // empty: off
    QString statusDir;   // the host's folder for <site>.json and <site>.prom; empty: off

    QString version;    // the program's, for the caster and the observers
    QString homeFolder; // the settings file's folder

    double TimeoutSeconds() const;
    TLinkType LinkType() const;
};

// What naming a received chunk and timing its flush need, read at every chunk.
struct TCaptureTarget {
    QString folder;
    QString site;
    QString gpsOffset;
    QString flushAfter;
};
