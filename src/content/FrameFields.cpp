#include "FrameFields.h"

#include <bit>
#include <cmath>

namespace {
constexpr qint64 MsPerDay = 86400LL * 1000;
constexpr qint64 MoscowAheadOfUtcMs = 3LL * 3600 * 1000;
constexpr qint64 BeidouBehindGpsMs = 14LL * 1000;
constexpr double PayloadUnitM = 0.0001;

qint64 PayloadBits(const QByteArray& payload) {
    return qint64(payload.size()) * 8;
}

bool CarriesStationId(int number) {
    if (number >= 1001 && number <= 1013)
        return true;
    if (number == 1029 || number == 1033 || number == 1230)
        return true;
    return number >= 1071 && number <= 1137 && (number - 1071) % 10 <= 6;
}

// A counter byte then that many Latin-1 characters; moves `offset` past them.
std::optional<QString> ReadText(const QByteArray& payload, qint64& offset) {
    if (offset + 8 > PayloadBits(payload))
        return std::nullopt;
    const int count = int(GetBits(payload, int(offset), 8));
    offset += 8;
    if (offset + 8LL * count > PayloadBits(payload))
        return std::nullopt;
    QByteArray text;
    text.reserve(count);
    for (int i = 0; i < count; ++i, offset += 8)
        text.append(char(GetBits(payload, int(offset), 8)));
    return QString::fromLatin1(text);
}

qint64 WrapWeek(qint64 ms) {
    return ((ms % MsPerGpsWeek) + MsPerGpsWeek) % MsPerGpsWeek;
}
} // namespace

quint64 GetBits(const QByteArray& data, int offset, int width) {
    quint64 value = 0;
    for (int i = 0; i < width; ++i) {
        const qint64 bit = qint64(offset) + i;
        const qint64 byte = bit / 8;
        const quint64 set = byte < data.size() ? (quint8(data[byte]) >> (7 - bit % 8)) & 1U : 0U;
        value = (value << 1) | set;
    }
    return value;
}

qint64 GetSignedBits(const QByteArray& data, int offset, int width) {
    const quint64 value = GetBits(data, offset, width);
    if (width <= 0 || width >= 64)
        return qint64(value);
    const quint64 sign = 1ULL << (width - 1);
    return qint64(value ^ sign) - qint64(sign);
}

QByteArray FramePayload(const TFrame& frame) {
    const QByteArray& b = frame.bytes;
    switch (frame.protocol) {
    case TProtocol::Rtcm3: {
        if (b.size() < 3)
            return {};
        const int length = ((quint8(b[1]) & 0x03) << 8) | quint8(b[2]);
        return b.size() >= 3 + length ? b.mid(3, length) : QByteArray();
    }
    case TProtocol::Ubx: {
        if (b.size() < 6)
            return {};
        const int length = quint8(b[4]) | (quint8(b[5]) << 8);
        return b.size() >= 6 + length ? b.mid(6, length) : QByteArray();
    }
    case TProtocol::Nmea: {
        const qsizetype star = b.lastIndexOf('*');
        return star > 0 ? b.mid(1, star - 1) : QByteArray();
    }
    }
    return {};
}

QString FrameType(const TFrame& frame) {
    switch (frame.protocol) {
    case TProtocol::Rtcm3: {
        const auto number = RtcmMessageNumber(frame);
        return number ? QString::number(*number) : QString();
    }
    case TProtocol::Ubx:
        if (frame.bytes.size() < 4)
            return {};
        return QStringLiteral("%1-%2")
            .arg(quint8(frame.bytes[2]), 2, 16, QLatin1Char('0'))
            .arg(quint8(frame.bytes[3]), 2, 16, QLatin1Char('0'))
            .toUpper();
    case TProtocol::Nmea: {
        const QByteArray payload = FramePayload(frame);
        const qsizetype comma = payload.indexOf(',');
        return QString::fromLatin1(comma < 0 ? payload : payload.left(comma));
    }
    }
    return {};
}

std::optional<int> RtcmMessageNumber(const TFrame& frame) {
    if (frame.protocol != TProtocol::Rtcm3)
        return std::nullopt;
    const QByteArray payload = FramePayload(frame);
    if (PayloadBits(payload) < 12)
        return std::nullopt;
    return int(GetBits(payload, 0, 12));
}

std::optional<int> StationId(const TFrame& frame) {
    const auto number = RtcmMessageNumber(frame);
    if (!number || !CarriesStationId(*number))
        return std::nullopt;
    const QByteArray payload = FramePayload(frame);
    if (PayloadBits(payload) < 24)
        return std::nullopt;
    return int(GetBits(payload, 12, 12));
}

TGeodetic EcefToGeodetic(double x, double y, double z) {
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double e2 = f * (2.0 - f);
    const double p = std::hypot(x, y);
    // Fixed-point on the latitude: each pass shrinks the error by about e2, so a few passes reach the last bit.
    double lat = std::atan2(z, p * (1.0 - e2));
    for (int i = 0; i < 20; ++i) {
        const double s = std::sin(lat);
        const double n = a / std::sqrt(1.0 - e2 * s * s);
        const double next = std::atan2(z + e2 * n * s, p);
        const bool settled = std::abs(next - lat) < 1e-15;
        lat = next;
        if (settled)
            break;
    }
    const double s = std::sin(lat);
    // This form of the height holds at the poles too, where p / cos(lat) does not.
    const double h = p * std::cos(lat) + z * s - a * std::sqrt(1.0 - e2 * s * s);
    constexpr double deg = 180.0 / M_PI;
    return {lat * deg, std::atan2(y, x) * deg, h};
}

std::optional<TAntennaReferencePoint> AntennaReferencePoint(const TFrame& frame) {
    const auto number = RtcmMessageNumber(frame);
    if (number != 1005 && number != 1006)
        return std::nullopt;
    const QByteArray payload = FramePayload(frame);
    if (PayloadBits(payload) < (number == 1006 ? 168 : 152))
        return std::nullopt;
    TAntennaReferencePoint arp;
    arp.x = double(GetSignedBits(payload, 34, 38)) * PayloadUnitM;
    arp.y = double(GetSignedBits(payload, 74, 38)) * PayloadUnitM;
    arp.z = double(GetSignedBits(payload, 114, 38)) * PayloadUnitM;
    if (number == 1006)
        arp.antennaHeightM = double(GetBits(payload, 152, 16)) * PayloadUnitM;
    return arp;
}

std::optional<TDescriptors> Descriptors(const TFrame& frame) {
    const auto number = RtcmMessageNumber(frame);
    if (number != 1007 && number != 1008 && number != 1033)
        return std::nullopt;
    const QByteArray payload = FramePayload(frame);
    qint64 offset = 24;
    TDescriptors d;
    const auto antenna = ReadText(payload, offset);
    if (!antenna || offset + 8 > PayloadBits(payload))
        return std::nullopt;
    d.antenna = *antenna;
    d.setupId = int(GetBits(payload, int(offset), 8));
    offset += 8;
    if (number == 1007)
        return d;
    if (!(d.antennaSerial = ReadText(payload, offset)))
        return std::nullopt;
    if (number == 1008)
        return d;
    if (!(d.receiver = ReadText(payload, offset)) || !(d.receiverFirmware = ReadText(payload, offset)) ||
        !(d.receiverSerial = ReadText(payload, offset)))
        return std::nullopt;
    return d;
}

namespace {
std::optional<TObservationEpoch> RtcmEpoch(const TFrame& frame, int gpsMinusUtcSeconds) {
    const auto number = RtcmMessageNumber(frame);
    if (!number)
        return std::nullopt;
    const QByteArray payload = FramePayload(frame);
    // Message number, station, epoch and the flag that more of the epoch follows.
    if (PayloadBits(payload) < 55)
        return std::nullopt;
    TObservationEpoch epoch;
    epoch.multipleMessage = GetBits(payload, 54, 1) != 0;
    const qint64 field = qint64(GetBits(payload, 24, 30));
    if (*number >= 1001 && *number <= 1004) {
        epoch.system = TGnss::Gps;
        epoch.gpsWeekMs = field;
        return field < MsPerGpsWeek ? std::optional(epoch) : std::nullopt;
    }
    if (*number < 1071 || *number > 1127 || (*number - 1071) % 10 > 6)
        return std::nullopt;
    static constexpr TGnss systems[] = {TGnss::Gps,  TGnss::Glonass, TGnss::Galileo,
                                        TGnss::Sbas, TGnss::Qzss,    TGnss::Beidou};
    epoch.system = systems[(*number - 1071) / 10];
    switch (epoch.system) {
    case TGnss::Glonass: {
        const qint64 day = field >> 27;
        const qint64 msOfDay = field & ((1 << 27) - 1);
        if (day == 7) // the receiver does not know the day
            return std::nullopt;
        epoch.gpsWeekMs = WrapWeek(day * MsPerDay + msOfDay - MoscowAheadOfUtcMs + qint64(gpsMinusUtcSeconds) * 1000);
        return epoch;
    }
    case TGnss::Beidou:
        epoch.gpsWeekMs = WrapWeek(field + BeidouBehindGpsMs);
        return field < MsPerGpsWeek ? std::optional(epoch) : std::nullopt;
    default:
        epoch.gpsWeekMs = field;
        return field < MsPerGpsWeek ? std::optional(epoch) : std::nullopt;
    }
}

std::optional<TObservationEpoch> UbxEpoch(const TFrame& frame) {
    if (frame.bytes.size() < 4 || quint8(frame.bytes[2]) != 0x02 || quint8(frame.bytes[3]) != 0x15)
        return std::nullopt;
    const QByteArray payload = FramePayload(frame);
    if (payload.size() < 16)
        return std::nullopt;
    quint64 raw = 0;
    for (int i = 7; i >= 0; --i)
        raw = (raw << 8) | quint8(payload[i]);
    const double tow = std::bit_cast<double>(raw);
    if (!std::isfinite(tow) || tow < 0.0 || tow > 604800.0)
        return std::nullopt;
    TObservationEpoch epoch;
    epoch.system = TGnss::Gps;
    epoch.gpsWeekMs = WrapWeek(std::llround(tow * 1000.0));
    return epoch;
}
} // namespace

std::optional<TObservationEpoch> ObservationEpoch(const TFrame& frame, int gpsMinusUtcSeconds) {
    switch (frame.protocol) {
    case TProtocol::Rtcm3:
        return RtcmEpoch(frame, gpsMinusUtcSeconds);
    case TProtocol::Ubx:
        return UbxEpoch(frame);
    case TProtocol::Nmea:
        break;
    }
    return std::nullopt;
}
