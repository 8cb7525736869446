/*
 * Builds whole RTCM 3, UBX and NMEA frames in memory by wrapping a body in its header, length and
 * checksum. Msm, StationHeader and Arp pack their fields through a BitWriter and hand its bytes to
 * Rtcm, which adds the CRC last because it covers the header too. The writer starts each new byte
 * at zero, so a message that ends inside a byte is padded with zero bits.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "TFrame.h"

// Frames built the way a receiver sends them, with their own checksums, for the content tests.
namespace built {

// Appends fields most significant bit first, as RTCM 3 packs them.
class BitWriter {
public:
    // Takes the low `width` bits of `value`, at most 64, and drops the higher ones. `used` counts
    // the bits written, so Put(5, 3) on an empty writer leaves the single byte 0xA0.
    BitWriter& Put(quint64 value, int width) {
        for (int bit = width - 1; bit >= 0; --bit) {
            if (used % 8 == 0)
                bytes.append('\0');
            if ((value >> bit) & 1U)
                bytes[bytes.size() - 1] = char(quint8(bytes.back()) | (0x80U >> (used % 8)));
            ++used;
        }
        return *this;
    }
    BitWriter& PutSigned(qint64 value, int width) {
        // Masks to two's complement of the given width; 64 is kept apart because shifting a 64-bit
        // value by 64 is undefined.
        return Put(quint64(value) & (width == 64 ? ~0ULL : ((1ULL << width) - 1)), width);
    }
    BitWriter& PutText(const QByteArray& text) {
        Put(quint64(text.size()), 8);
        for (char c : text)
            Put(quint8(c), 8);
        return *this;
    }
    QByteArray bytes;
    int used = 0;
};

inline quint32 Crc24q(const QByteArray& data) {
    quint32 crc = 0;
    for (char c : data) {
        crc ^= quint32(quint8(c)) << 16;
        for (int i = 0; i < 8; ++i) {
            // Bit 24 is the one just pushed out. The polynomial has it set too, so the XOR clears
            // it and the value stays within 24 bits.
            crc <<= 1;
            if (crc & 0x1000000U)
                crc ^= 0x1864CFBU;
        }
    }
    return crc & 0xFFFFFFU;
}

inline TFrame Rtcm(const QByteArray& payload) {
    QByteArray bytes;
    bytes.append(char(0xD3));
    // The length has ten bits, high part first: 300 bytes give 01 2C, and 1023 is the most that
    // fits.
    bytes.append(char((payload.size() >> 8) & 0x03));
    bytes.append(char(payload.size() & 0xFF));
    bytes.append(payload);
    const quint32 crc = Crc24q(bytes);
    bytes.append(char(crc >> 16));
    bytes.append(char(crc >> 8));
    bytes.append(char(crc));
    return {TProtocol::Rtcm3, bytes};
}

inline TFrame Ubx(quint8 messageClass, quint8 id, const QByteArray& payload) {
    QByteArray body;
    body.append(char(messageClass));
    body.append(char(id));
    body.append(char(payload.size() & 0xFF));
    body.append(char(payload.size() >> 8));
    body.append(payload);
    quint8 a = 0;
    quint8 b = 0;
    for (char c : body) {
        a = quint8(a + quint8(c));
        b = quint8(b + a);
    }
    return {TProtocol::Ubx, QByteArray("\xB5\x62", 2) + body + char(a) + char(b)};
}

inline TFrame Nmea(const QByteArray& body) {
    quint8 sum = 0;
    for (char c : body)
        sum ^= quint8(c);
    return {TProtocol::Nmea, '$' + body + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n"};
}

// An MSM header with empty masks: enough for what is read of its epoch.
inline TFrame Msm(int number, int station, quint32 epochField, bool multiple) {
    BitWriter w;
    w.Put(quint64(number), 12).Put(quint64(station), 12).Put(epochField, 30).Put(multiple ? 1 : 0, 1);
    // With the 55 bits above, these 114 make 169, so the payload is 22 bytes, the last 7 bits
    // padding.
    w.Put(0, 3).Put(0, 7).Put(0, 2).Put(0, 2).Put(0, 1).Put(0, 3).Put(0, 64).Put(0, 32);
    return Rtcm(w.bytes);
}

// A message that carries only its number and station ID, padded.
inline TFrame StationHeader(int number, int station) {
    BitWriter w;
    w.Put(quint64(number), 12).Put(quint64(station), 12).Put(0, 64);
    return Rtcm(w.bytes);
}

// A 1005 or 1006 of station 2003; coordinates in 0.1 mm.
inline TFrame Arp(int number, qint64 x, qint64 y, qint64 z, quint32 height = 0) {
    BitWriter w;
    w.Put(quint64(number), 12).Put(2003, 12).Put(20, 6).Put(0xF, 4).PutSigned(x, 38).Put(1, 1).Put(0, 1);
    w.PutSigned(y, 38).Put(0, 2).PutSigned(z, 38);
    // Without the height the message is 152 bits, 19 bytes; with it, 21 bytes.
    if (number == 1006)
        w.Put(height, 16);
    return Rtcm(w.bytes);
}

} // namespace built
