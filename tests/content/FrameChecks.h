/*
 * Builds single RTCM 3, UBX and NMEA frames as raw bytes and judges the frames a scanner hands
 * back. PassesItsCheck recomputes each checksum with the same helpers the builders use, so a
 * change to a helper moves both together. FeedInPieces drives a scanner over a stream cut at
 * chosen points and does not finish it, so the caller can still look at what it holds.
 */
#pragma once

#include "TFrame.h"
#include "TFrameScanner.h"

#include <QByteArray>

#include <vector>

// Frame builders and checks written apart from the scanner (bit by bit, no tables), so a fault in its own checks
// cannot hide in both.
namespace frames {

inline quint32 Crc24q(const QByteArray& bytes) {
    quint32 crc = 0;
    for (const char c : bytes) {
        crc ^= quint32(quint8(c)) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

inline QByteArray Rtcm(const QByteArray& payload) {
    QByteArray frame;
    frame += char(0xD3);
    frame += char((payload.size() >> 8) & 0x03);
    frame += char(payload.size() & 0xFF);
    frame += payload;
    const quint32 crc = Crc24q(frame);
    frame += char(crc >> 16);
    frame += char(crc >> 8);
    frame += char(crc);
    return frame;
}

inline QByteArray UbxChecksum(const QByteArray& classToPayload) {
    quint8 a = 0, b = 0;
    for (const char c : classToPayload) {
        a = quint8(a + quint8(c));
        // b sums the running values of a, so it depends on the order of the bytes: 1, 2 gives b =
        // 4, but 2, 1 gives b = 5, with a = 3 both times.
        b = quint8(b + a);
    }
    return QByteArray(1, char(a)) + char(b);
}

inline QByteArray Ubx(quint8 cls, quint8 id, const QByteArray& payload) {
    QByteArray body;
    body += char(cls);
    body += char(id);
    body += char(payload.size() & 0xFF);
    body += char((payload.size() >> 8) & 0xFF);
    body += payload;
    return QByteArray("\xB5\x62", 2) + body + UbxChecksum(body);
}

inline QByteArray NmeaChecksum(const QByteArray& body) {
    quint8 x = 0;
    for (const char c : body)
        x ^= quint8(c);
    // A sum of 10 prints as "a" and must come out as "0A".
    return QByteArray::number(x, 16).toUpper().rightJustified(2, '0');
}

// `body` is what lies between the '$' (or `start`) and the '*'.
inline QByteArray Nmea(const QByteArray& body, char start = '$') {
    return start + body + '*' + NmeaChecksum(body) + "\r\n";
}

inline bool PassesItsCheck(const TFrame& frame) {
    const QByteArray& f = frame.bytes;
    switch (frame.protocol) {
    case TProtocol::Rtcm3: {
        // The size is tested first so that the header can be read; 6 is the header and CRC around
        // an empty payload.
        if (f.size() < 6 || quint8(f[0]) != 0xD3 || (quint8(f[1]) & 0xFC) != 0)
            return false;
        const int length = ((quint8(f[1]) & 0x03) << 8) | quint8(f[2]);
        return f.size() == 6 + length &&
               Crc24q(f.left(3 + length)) == ((quint32(quint8(f[3 + length])) << 16) |
                                              (quint32(quint8(f[4 + length])) << 8) | quint32(quint8(f[5 + length])));
    }
    case TProtocol::Ubx: {
        if (f.size() < 8 || quint8(f[0]) != 0xB5 || quint8(f[1]) != 0x62)
            return false;
        const int length = quint8(f[4]) | (quint8(f[5]) << 8);
        return f.size() == 8 + length && UbxChecksum(f.mid(2, 4 + length)) == f.right(2);
    }
    case TProtocol::Nmea: {
        // The '*' stands five from the end, before two digits, CR and LF. The body is what is left
        // without those five and the start character.
        if (f.size() < 6 || f.size() > TFrameScanner::MaxNmeaLength || (f[0] != '$' && f[0] != '!') ||
            !f.endsWith("\r\n") || f[f.size() - 5] != '*')
            return false;
        const QByteArray body = f.mid(1, f.size() - 6);
        // Bytes from 0x80 up fail too: as negative values where char is signed, as values above
        // 0x7E where it is not.
        for (const char c : body)
            if (c < 0x20 || c > 0x7E || c == '*')
                return false;
        return NmeaChecksum(body) == f.mid(f.size() - 4, 2).toUpper();
    }
    }
    return false;
}

// Feeds `stream` in pieces of the given lengths (the last piece takes the rest) and gathers the frames.
inline std::vector<TFrame> FeedInPieces(TFrameScanner& scanner, const QByteArray& stream,
                                        const std::vector<qsizetype>& pieces) {
    std::vector<TFrame> found;
    const auto collect = [&found](const TFrame& frame) { found.push_back(frame); };
    qsizetype at = 0;
    for (const qsizetype length : pieces) {
        // A length that overshoots is cut to what is left, so a list may add up to more than the
        // stream.
        const qsizetype take = std::min(length, stream.size() - at);
        scanner.Feed(stream.constData() + at, take, collect);
        at += take;
    }
    if (at < stream.size())
        scanner.Feed(stream.constData() + at, stream.size() - at, collect);
    return found;
}

} // namespace frames
