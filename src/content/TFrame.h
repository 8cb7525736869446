#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

// The framed protocols a station's stream may carry, in any mix.
enum class TProtocol { Rtcm3, Ubx, Nmea };

// One frame found in the stream, whole: from its first byte (0xD3, 0xB5 0x62, '$' or '!') to its last (the CRC-24Q,
// the two checksum bytes, the LF after "*hh" CR). Its checks have passed.
//
// The scanner hands out frames whose bytes borrow the chunk being read (no copy per frame), valid only while its
// callback runs. A copy of a TFrame therefore copies the bytes themselves, so a frame kept is always its own.
struct TFrame {
    TProtocol protocol = TProtocol::Rtcm3;
    QByteArray bytes;

    TFrame() = default;
    TFrame(TProtocol protocol_, QByteArray bytes_) : protocol(protocol_), bytes(std::move(bytes_)) {}
    TFrame(const TFrame& other) : protocol(other.protocol), bytes(other.bytes.constData(), other.bytes.size()) {}
    TFrame& operator=(const TFrame& other) {
        protocol = other.protocol;
        bytes = QByteArray(other.bytes.constData(), other.bytes.size());
        return *this;
    }
    ~TFrame() = default;
};

// The protocol's name as the records and metrics use it: "rtcm3", "ubx", "nmea".
QString ProtocolName(TProtocol protocol);
