#include "TFrameScanner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr quint8 RtcmPreamble = 0xD3;
constexpr quint8 UbxSync1 = 0xB5;
constexpr quint8 UbxSync2 = 0x62;

constexpr std::array<quint32, 256> MakeCrc24qTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i << 16;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x800000) ? (crc << 1) ^ 0x1864CFB : crc << 1;
        table[i] = crc & 0xFFFFFF;
    }
    return table;
}
constexpr std::array<quint32, 256> Crc24qTable = MakeCrc24qTable();

quint32 Crc24q(const quint8* p, qsizetype size) {
    quint32 crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = ((crc << 8) ^ Crc24qTable[((crc >> 16) ^ p[i]) & 0xFF]) & 0xFFFFFF;
    return crc;
}

constexpr std::array<bool, 256> MakeStartTable() {
    std::array<bool, 256> table{};
    table[RtcmPreamble] = table[UbxSync1] = table['$'] = table['!'] = true;
    return table;
}
constexpr std::array<bool, 256> IsStart = MakeStartTable();

int HexValue(quint8 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

TFrameScanner::TFrameScanner() {
    m_held.reserve(MaxHeld);
    m_joined.reserve(MaxHeld + MaxUbxLength);
}

TFrameScanner::TCandidate TFrameScanner::Examine(const char* data, qsizetype available) {
    const auto* p = reinterpret_cast<const quint8*>(data);
    if (p[0] == RtcmPreamble) {
        if (available < 2)
            return {TVerdict::NeedMore, TProtocol::Rtcm3, 0};
        if (p[1] & 0xFC)
            return {TVerdict::Bad, TProtocol::Rtcm3, 0};
        if (available < 3)
            return {TVerdict::NeedMore, TProtocol::Rtcm3, 0};
        const qsizetype length = 3 + (((p[1] & 0x03) << 8) | p[2]) + 3;
        if (available < length)
            return {TVerdict::NeedMore, TProtocol::Rtcm3, 0};
        const quint32 sent = (quint32(p[length - 3]) << 16) | (quint32(p[length - 2]) << 8) | p[length - 1];
        return {Crc24q(p, length - 3) == sent ? TVerdict::Frame : TVerdict::Bad, TProtocol::Rtcm3, length};
    }
    if (p[0] == UbxSync1) {
        if (available < 2)
            return {TVerdict::NeedMore, TProtocol::Ubx, 0};
        if (p[1] != UbxSync2)
            return {TVerdict::Bad, TProtocol::Ubx, 0};
        if (available < 6)
            return {TVerdict::NeedMore, TProtocol::Ubx, 0};
        const qsizetype payload = p[4] | (p[5] << 8);
        if (payload > MaxUbxPayload)
            return {TVerdict::Bad, TProtocol::Ubx, 0};
        const qsizetype length = 6 + payload + 2;
        if (available < length)
            return {TVerdict::NeedMore, TProtocol::Ubx, 0};
        quint8 a = 0, b = 0;
        for (qsizetype i = 2; i < length - 2; ++i) {
            a = quint8(a + p[i]);
            b = quint8(b + a);
        }
        return {a == p[length - 2] && b == p[length - 1] ? TVerdict::Frame : TVerdict::Bad, TProtocol::Ubx, length};
    }
    // '$' or '!': printable characters up to '*', two hex digits, CR LF.
    quint8 sum = 0;
    qsizetype i = 1;
    for (; i < available && p[i] != '*'; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E || i + 6 > MaxNmeaLength)
            return {TVerdict::Bad, TProtocol::Nmea, 0};
        sum ^= p[i];
    }
    if (i == available)
        return {TVerdict::NeedMore, TProtocol::Nmea, 0};
    if (i == 1)
        return {TVerdict::Bad, TProtocol::Nmea, 0};
    const qsizetype length = i + 5;
    for (qsizetype k = i + 1; k < std::min(available, length); ++k) {
        const bool fits = k < i + 3 ? HexValue(p[k]) >= 0 : p[k] == (k == i + 3 ? '\r' : '\n');
        if (!fits)
            return {TVerdict::Bad, TProtocol::Nmea, 0};
    }
    if (available < length)
        return {TVerdict::NeedMore, TProtocol::Nmea, 0};
    const bool matches = HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]) == sum;
    return {matches ? TVerdict::Frame : TVerdict::Bad, TProtocol::Nmea, length};
}

qsizetype TFrameScanner::Scan(const char* p, qsizetype size, qsizetype limit, bool& pending,
                              const std::function<void(const TFrame&)>& onFrame) {
    pending = false;
    qsizetype at = 0;
    while (at < limit) {
        qsizetype start = at;
        while (start < limit && !IsStart[quint8(p[start])])
            ++start;
        m_unframed += start - at;
        at = start;
        if (at == limit)
            break;
        const TCandidate candidate = Examine(p + at, size - at);
        switch (candidate.verdict) {
        case TVerdict::NeedMore:
            pending = true;
            return at;
        case TVerdict::Bad:
            ++m_bad[Index(candidate.protocol)];
            ++m_unframed;
            ++at;
            break;
        case TVerdict::Frame:
            ++m_frames[Index(candidate.protocol)];
            if (onFrame)
                onFrame(TFrame{candidate.protocol, QByteArray(p + at, candidate.length)});
            at += candidate.length;
            break;
        }
    }
    return at;
}

void TFrameScanner::Feed(const char* data, qsizetype size, const std::function<void(const TFrame&)>& onFrame) {
    if (size <= 0)
        return;
    qsizetype from = 0;
    if (!m_held.empty()) {
        // Enough of the new chunk to settle every candidate that starts in the held bytes.
        const qsizetype held = qsizetype(m_held.size());
        const qsizetype taken = std::min(size, MaxUbxLength);
        m_joined.assign(m_held.begin(), m_held.end());
        m_joined.insert(m_joined.end(), data, data + taken);
        m_held.clear();
        bool pending = false;
        const qsizetype at = Scan(m_joined.data(), qsizetype(m_joined.size()), held, pending, onFrame);
        if (pending) {
            // Only possible when the whole chunk was taken and is still not enough.
            m_held.assign(m_joined.begin() + at, m_joined.end());
            return;
        }
        from = at - held;
    }
    bool pending = false;
    const qsizetype at = from + Scan(data + from, size - from, size - from, pending, onFrame);
    if (pending)
        m_held.assign(data + at, data + size);
}

void TFrameScanner::Reset() {
    m_unframed += qsizetype(m_held.size());
    m_held.clear();
}
