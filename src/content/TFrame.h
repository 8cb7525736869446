#pragma once

#include <QByteArray>
#include <QString>

// The framed protocols a station's stream may carry, in any mix.
enum class TProtocol { Rtcm3, Ubx, Nmea };

// One frame found in the stream, whole: from its first byte (0xD3, 0xB5 0x62, '$' or '!') to its last (the CRC-24Q,
// the two checksum bytes, the LF after "*hh" CR). Its checks have passed.
struct TFrame {
    TProtocol protocol = TProtocol::Rtcm3;
    QByteArray bytes;
};

// The protocol's name as the records and metrics use it: "rtcm3", "ubx", "nmea".
QString ProtocolName(TProtocol protocol);
