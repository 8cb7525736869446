/*
 * Turns a protocol tag into fixed lowercase text through one switch.
 */
#include "TFrame.h"

QString ProtocolName(TProtocol protocol) {
    switch (protocol) {
    case TProtocol::Ubx:
        return QStringLiteral("ubx");
    case TProtocol::Nmea:
        return QStringLiteral("nmea");
    // Shares the final return, which also catches values outside the enum.
    case TProtocol::Rtcm3:
        break;
    }
    return QStringLiteral("rtcm3");
}
