/*
 * Extracts type, station, antenna, equipment and epoch fields from single RTCM 3, UBX and NMEA
 * frames. The internal readers work on a TPayload, a view into the frame's own bytes, and take the
 * RTCM message number already read. The public functions find the payload and the number, then
 * call one reader; ReadFrame finds them once and fills a whole reading, so its answers agree with
 * the single functions. A field that is absent, cut short or out of range comes back as an empty
 * optional. EcefToGeodetic stands apart and only converts coordinates.
 */
#include "FrameFields.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {
constexpr qint64 MsPerDay = 86400LL * 1000;
constexpr qint64 MoscowAheadOfUtcMs = 3LL * 3600 * 1000;
constexpr qint64 BeidouBehindGpsMs = 14LL * 1000;
constexpr double PayloadUnitM = 0.0001;
// The key of an RTCM 3 frame too short to carry a message number; above every number.
constexpr quint64 UnnumberedKey = 1U << 12;

// A payload read in place: every frame's fields are read from the bytes the scanner lends, with no copy.
struct TPayload {
    // Borrowed from the frame: the view must not outlive the frame's bytes or any change to them.
    const quint8* data = nullptr;
    qsizetype size = 0;

    qint64 Bits() const { return qint64(size) * 8; }
};

// Gives an empty view when the frame is shorter than its length field claims, so the readers need
// to check only the payload's size.
TPayload PayloadOf(const TFrame& frame) {
    const QByteArray& b = frame.bytes;
    const auto* data = reinterpret_cast<const quint8*>(b.constData());
    switch (frame.protocol) {
    case TProtocol::Rtcm3: {
        if (b.size() < 3)
            return {};
        // Ten bits, the high two from the second byte: 0x01 then 0x02 means 258 bytes. The upper
        // six bits of that byte are not part of the length.
        const int length = ((data[1] & 0x03) << 8) | data[2];
        return b.size() >= 3 + length ? TPayload{data + 3, length} : TPayload{};
    }
    case TProtocol::Ubx: {
        if (b.size() < 6)
            return {};
        // The length is little-endian here, unlike in RTCM, and follows two sync bytes, the class
        // and the id.
        const int length = data[4] | (data[5] << 8);
        return b.size() >= 6 + length ? TPayload{data + 6, length} : TPayload{};
    }
    case TProtocol::Nmea: {
        // A checked sentence ends in "*hh" CR LF, so its last '*' is found without a search.
        const qsizetype n = b.size();
        // The last four bytes must hold no '*', or the one at n - 5 would not be the last and the
        // result would differ from the search.
        const bool checkedEnd = n >= 5 && data[n - 5] == '*' && data[n - 4] != '*' && data[n - 3] != '*' &&
                                data[n - 2] != '*' && data[n - 1] != '*';
        const qsizetype star = checkedEnd ? n - 5 : b.lastIndexOf('*');
        // Leaves out the leading '$' and everything from the '*' on.
        return star > 0 ? TPayload{data + 1, star - 1} : TPayload{};
    }
    }
    return {};
}

// A byte at a time rather than a bit: fields are read for most frames, so this is on the path of every chunk.
quint64 BitsOf(const quint8* data, qsizetype size, qint64 offset, int width) {
    // Most fields lie within eight bytes of the payload: one load then settles them.
    if (width > 0 && offset >= 0 && offset % 8 + width <= 64 && offset / 8 + 8 <= size) {
        // Fields are stored with the most significant bit first, so the first byte must become the
        // top byte of the word. The copy by memcpy allows any alignment.
        quint64 word;
        std::memcpy(&word, data + offset / 8, sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        // The left shift drops the bits before the field, the right shift those after it. For
        // offset 12 and width 12 the load starts at byte 1, shifts left by 4 and right by 52. A
        // width of 0 would shift by 64, which is undefined, so it never comes here.
        return (word << (offset % 8)) >> (64 - width);
    }
    // Used near the end of the payload. Bytes past the end count as 0, so a field that runs over
    // gives a value and no error; readers must compare with Bits() first.
    quint64 value = 0;
    while (width > 0) {
        const qint64 byte = offset / 8;
        const int used = int(offset % 8);
        const int take = std::min(width, 8 - used);
        const quint32 b = byte < size ? data[byte] : 0U;
        // For bytes 0x3E 0xD0 and offset 0, width 12, the first pass takes 0x3E and the second the
        // upper half of 0xD0, giving 0x3ED, which is 1005.
        value = (value << take) | ((b >> (8 - used - take)) & ((1U << take) - 1));
        width -= take;
        offset += take;
    }
    return value;
}

quint64 BitsOf(const TPayload& payload, qint64 offset, int width) {
    return BitsOf(payload.data, payload.size, offset, width);
}

qint64 SignedBitsOf(const TPayload& payload, qint64 offset, int width) {
    const quint64 value = BitsOf(payload, offset, width);
    const quint64 sign = 1ULL << (width - 1);
    // Extends the sign of a two's complement field. With width 8, 0xFF becomes 0x7F after the XOR,
    // and 127 - 128 is -1.
    return qint64(value ^ sign) - qint64(sign);
}

bool CarriesStationId(int number) {
    if (number >= 1001 && number <= 1013)
        return true;
    if (number == 1029 || number == 1033 || number == 1230)
        return true;
    // Picks the first seven numbers of each block of ten: 1071 to 1077 and 1081 to 1087 qualify,
    // 1078 to 1080 do not.
    return number >= 1071 && number <= 1137 && (number - 1071) % 10 <= 6;
}

std::optional<int> MessageNumber(const TFrame& frame, const TPayload& payload) {
    if (frame.protocol != TProtocol::Rtcm3 || payload.Bits() < 12)
        return std::nullopt;
    return int(BitsOf(payload, 0, 12));
}

// A counter byte then that many Latin-1 characters; moves `offset`, a whole number of bytes, past them.
std::optional<QString> ReadText(const TPayload& payload, qint64& offset) {
    // A text of length 0 is a valid empty string; no value means the payload ended too early. The
    // offset may already have moved by then, so the caller has to give up on the message.
    if (offset + 8 > payload.Bits())
        return std::nullopt;
    const int count = int(BitsOf(payload, offset, 8));
    offset += 8;
    if (offset + 8LL * count > payload.Bits())
        return std::nullopt;
    // Every field before a text is whole bytes, so the text lies in place.
    const auto* text = reinterpret_cast<const char*>(payload.data + offset / 8);
    offset += 8LL * count;
    // Makes a copy, so the text may outlive the frame.
    return QString::fromLatin1(text, count);
}

qint64 WrapWeek(qint64 ms) {
    // The remainder of a negative number is negative in C++, hence the added week: -1000 ms
    // becomes 604799000, and exactly one week becomes 0.
    return ((ms % MsPerGpsWeek) + MsPerGpsWeek) % MsPerGpsWeek;
}

std::optional<quint64> NmeaKey(const TPayload& payload) {
    // A checked name's characters are printable, never 0, so names of up to 8 pack without two alike.
    quint64 key = 0;
    for (qsizetype i = 0; i < payload.size && payload.data[i] != ','; ++i) {
        // A ninth character does not fit into the key, and a 0 byte would look like the end of the
        // name to FrameTypeName.
        if (i == 8 || payload.data[i] == 0)
            return std::nullopt;
        // The first character goes into the lowest byte, the order in which FrameTypeName takes
        // them out again.
        key |= quint64(payload.data[i]) << (8 * i);
    }
    return key;
}

std::optional<int> StationIdOf(const TPayload& payload, std::optional<int> number) {
    // The id takes the 12 bits after the 12-bit message number, so 24 bits must be there.
    if (!number || !CarriesStationId(*number) || payload.Bits() < 24)
        return std::nullopt;
    return int(BitsOf(payload, 12, 12));
}

std::optional<TAntennaReferencePoint> ArpOf(const TPayload& payload, std::optional<int> number) {
    // An empty optional is unequal to every number, so a frame without a number leaves here too.
    if (number != 1005 && number != 1006)
        return std::nullopt;
    // The last coordinate ends at bit 114 + 38 = 152; message 1006 adds 16 bits of antenna height.
    if (payload.Bits() < (number == 1006 ? 168 : 152))
        return std::nullopt;
    TAntennaReferencePoint arp;
    // Signed 38-bit counts of 0.1 mm: 40000000000 is 4000000 m. The fields start 40 bits apart, as
    // two other bits lie between neighbours.
    arp.x = double(SignedBitsOf(payload, 34, 38)) * PayloadUnitM;
    arp.y = double(SignedBitsOf(payload, 74, 38)) * PayloadUnitM;
    arp.z = double(SignedBitsOf(payload, 114, 38)) * PayloadUnitM;
    if (number == 1006)
        arp.antennaHeightM = double(BitsOf(payload, 152, 16)) * PayloadUnitM;
    return arp;
}

std::optional<TDescriptors> DescriptorsOf(const TPayload& payload, std::optional<int> number) {
    if (number != 1007 && number != 1008 && number != 1033)
        return std::nullopt;
    // The message number and the station id take the first 24 bits. From there each longer message
    // continues the shorter one: 1007 ends after the setup id, 1008 adds the antenna serial, and
    // 1033 adds the receiver's texts. A message cut short gives nothing rather than a part.
    qint64 offset = 24;
    TDescriptors d;
    const auto antenna = ReadText(payload, offset);
    if (!antenna || offset + 8 > payload.Bits())
        return std::nullopt;
    d.antenna = *antenna;
    d.setupId = int(BitsOf(payload, offset, 8));
    offset += 8;
    if (number == 1007)
        return d;
    // Assigns and tests for presence, so an empty serial still counts as read.
    if (!(d.antennaSerial = ReadText(payload, offset)))
        return std::nullopt;
    if (number == 1008)
        return d;
    // The order must stay as it is: each call moves the offset to the start of the next text, and
    // || runs them from left to right.
    if (!(d.receiver = ReadText(payload, offset)) || !(d.receiverFirmware = ReadText(payload, offset)) ||
        !(d.receiverSerial = ReadText(payload, offset)))
        return std::nullopt;
    return d;
}

std::optional<TObservationEpoch> RtcmEpochOf(const TPayload& payload, std::optional<int> number,
                                             int gpsMinusUtcSeconds) {
    if (!number)
        return std::nullopt;
    const bool legacy = *number >= 1001 && *number <= 1004;
    // The upper limit of 1127 also keeps the index into the systems table below within its six
    // entries.
    if (!legacy && (*number < 1071 || *number > 1127 || (*number - 1071) % 10 > 6))
        return std::nullopt;
    // Message number, station, epoch and the flag that more of the epoch follows.
    if (payload.Bits() < 55)
        return std::nullopt;
    TObservationEpoch epoch;
    epoch.multipleMessage = BitsOf(payload, 54, 1) != 0;
    // Thirty bits can hold more than the 604800000 ms of a week, so each time-of-week case below
    // checks the range.
    const qint64 field = qint64(BitsOf(payload, 24, 30));
    if (legacy) {
        epoch.system = TGnss::Gps;
        epoch.gpsWeekMs = field;
        return field < MsPerGpsWeek ? std::optional(epoch) : std::nullopt;
    }
    // Indexed by the block of ten and therefore in the order of the message numbers: 1077 gives 0,
    // 1087 gives 1 and 1127 gives 5.
    static constexpr TGnss systems[] = {TGnss::Gps,  TGnss::Glonass, TGnss::Galileo,
                                        TGnss::Sbas, TGnss::Qzss,    TGnss::Beidou};
    epoch.system = systems[(*number - 1071) / 10];
    switch (epoch.system) {
    case TGnss::Glonass: {
        // GLONASS packs a 3-bit day of the week above 27 bits of milliseconds in the Moscow day,
        // instead of one count for the week.
        const qint64 day = field >> 27;
        const qint64 msOfDay = field & ((1 << 27) - 1);
        if (day == 7) // the receiver does not know the day
            return std::nullopt;
        // From Moscow time to UTC to GPS time. Day 0 at 01:00 with 18 leap seconds gives 3600000 -
        // 10800000 + 18000 = -7182000, which wraps to 597618000, late on the last day of the week
        // before.
        epoch.gpsWeekMs = WrapWeek(day * MsPerDay + msOfDay - MoscowAheadOfUtcMs + qint64(gpsMinusUtcSeconds) * 1000);
        return epoch;
    }
    case TGnss::Beidou:
        // Near the week's end the shift crosses over: 604795000 becomes 9000. The range is checked
        // on the raw field, since the wrapped value always fits.
        epoch.gpsWeekMs = WrapWeek(field + BeidouBehindGpsMs);
        return field < MsPerGpsWeek ? std::optional(epoch) : std::nullopt;
    default:
        // The other systems' fields are taken as GPS time of week without a shift.
        epoch.gpsWeekMs = field;
        return field < MsPerGpsWeek ? std::optional(epoch) : std::nullopt;
    }
}

std::optional<TObservationEpoch> UbxEpochOf(const TFrame& frame, const TPayload& payload) {
    // Only class 0x02 with id 0x15, the raw measurement message, is read for an epoch.
    if (frame.bytes.size() < 4 || quint8(frame.bytes[2]) != 0x02 || quint8(frame.bytes[3]) != 0x15)
        return std::nullopt;
    if (payload.size < 16)
        return std::nullopt;
    // The time is a little-endian double at the start of the payload. Building it from the highest
    // byte down works whatever the byte order of the machine.
    quint64 raw = 0;
    for (int i = 7; i >= 0; --i)
        raw = (raw << 8) | payload.data[i];
    const double tow = std::bit_cast<double>(raw);
    // The finite test is needed for NaN, which would pass both comparisons.
    if (!std::isfinite(tow) || tow < 0.0 || tow > 604800.0)
        return std::nullopt;
    TObservationEpoch epoch;
    epoch.system = TGnss::Gps;
    // 604800 itself is let through, and 604799.9996 rounds up to it; wrapping turns both into 0 of
    // the next week.
    epoch.gpsWeekMs = WrapWeek(std::llround(tow * 1000.0));
    return epoch;
}
} // namespace

quint64 GetBits(const QByteArray& data, int offset, int width) {
    return BitsOf(reinterpret_cast<const quint8*>(data.constData()), data.size(), offset, width);
}

qint64 GetSignedBits(const QByteArray& data, int offset, int width) {
    const quint64 value = GetBits(data, offset, width);
    // A width of 0 would make the shift below negative, and a 64-bit value already has its sign in
    // the top bit.
    if (width <= 0 || width >= 64)
        return qint64(value);
    const quint64 sign = 1ULL << (width - 1);
    return qint64(value ^ sign) - qint64(sign);
}

// Returns a copy that is independent of the frame. It follows the same layout rules as PayloadOf,
// so a change to one must be made in the other.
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
        // Two upper-case hex digits each, as in "02-15", the same form that FrameTypeName gives.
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

// Keys are unique only within a protocol: UBX 02-15 gives 0x0215, which is 533, the same as RTCM
// message 533. Keep the protocol with the key, as FrameTypeName needs it too.
std::optional<quint64> FrameTypeKey(const TFrame& frame) {
    const QByteArray& b = frame.bytes;
    switch (frame.protocol) {
    case TProtocol::Rtcm3: {
        const auto number = RtcmMessageNumber(frame);
        return number ? quint64(*number) : UnnumberedKey;
    }
    case TProtocol::Ubx:
        if (b.size() < 4)
            return std::nullopt;
        return quint64(quint8(b[2])) << 8 | quint8(b[3]);
    case TProtocol::Nmea:
        return NmeaKey(PayloadOf(frame));
    }
    return std::nullopt;
}

QString FrameTypeName(TProtocol protocol, quint64 key) {
    switch (protocol) {
    case TProtocol::Rtcm3:
        return key == UnnumberedKey ? QString() : QString::number(key);
    case TProtocol::Ubx:
        return QStringLiteral("%1-%2")
            .arg(key >> 8, 2, 16, QLatin1Char('0'))
            .arg(key & 0xFF, 2, 16, QLatin1Char('0'))
            .toUpper();
    case TProtocol::Nmea: {
        QByteArray name;
        // Takes the characters from the lowest byte up and stops once nothing but zeros is left;
        // key 0 gives an empty name.
        for (; key != 0; key >>= 8)
            name.append(char(key & 0xFF));
        return QString::fromLatin1(name);
    }
    }
    return {};
}

std::optional<int> RtcmMessageNumber(const TFrame& frame) {
    if (frame.protocol != TProtocol::Rtcm3)
        return std::nullopt;
    return MessageNumber(frame, PayloadOf(frame));
}

std::optional<int> StationId(const TFrame& frame) {
    const TPayload payload = PayloadOf(frame);
    return StationIdOf(payload, MessageNumber(frame, payload));
}

// Takes metres in the WGS 84 earth-fixed frame and returns latitude and longitude in degrees, then
// the height above the ellipsoid in metres. The point (6378137, 0, 0) lies on the equator and
// gives 0, 0, 0.
TGeodetic EcefToGeodetic(double x, double y, double z) {
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double e2 = f * (2.0 - f);
    const double p = std::hypot(x, y);
    // Fixed-point on the latitude: each pass shrinks the error by about e2, so a few passes reach the last bit.
    double lat = std::atan2(z, p * (1.0 - e2));
    // The limit ends the loop even if rounding keeps the steps from falling below the threshold.
    for (int i = 0; i < 20; ++i) {
        const double s = std::sin(lat);
        // The radius of curvature across the meridian at this latitude.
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
    const TPayload payload = PayloadOf(frame);
    return ArpOf(payload, MessageNumber(frame, payload));
}

std::optional<TDescriptors> Descriptors(const TFrame& frame) {
    const TPayload payload = PayloadOf(frame);
    return DescriptorsOf(payload, MessageNumber(frame, payload));
}

// The leap seconds affect GLONASS epochs only; UBX times and the other systems ignore them.
std::optional<TObservationEpoch> ObservationEpoch(const TFrame& frame, int gpsMinusUtcSeconds) {
    const TPayload payload = PayloadOf(frame);
    switch (frame.protocol) {
    case TProtocol::Rtcm3:
        return RtcmEpochOf(payload, MessageNumber(frame, payload), gpsMinusUtcSeconds);
    case TProtocol::Ubx:
        return UbxEpochOf(frame, payload);
    case TProtocol::Nmea:
        break;
    }
    return std::nullopt;
}

TFrameReading ReadFrame(const TFrame& frame, int gpsMinusUtcSeconds) {
    TFrameReading reading;
    const TPayload payload = PayloadOf(frame);
    switch (frame.protocol) {
    case TProtocol::Rtcm3: {
        const std::optional<int> number = MessageNumber(frame, payload);
        if (!number) {
            // A frame too short for a number still gets a type, so it can be told from one with no
            // type at all.
            reading.typeKey = UnnumberedKey;
            break;
        }
        // Set field by field: an optional copied whole is stored in two parts and read back as one, which
        // stalls the store buffer on every frame.
        reading.rtcmNumber.emplace(*number);
        reading.typeKey.emplace(quint64(*number));
        if (const std::optional<int> id = StationIdOf(payload, number))
            reading.stationId.emplace(*id);
        // Each reader is asked only of the messages it reads: an empty answer copied in costs more than the question.
        if (*number == 1005 || *number == 1006) {
            reading.arp = ArpOf(payload, number);
        } else if (*number == 1007 || *number == 1008 || *number == 1033) {
            if (auto descriptors = DescriptorsOf(payload, number))
                reading.descriptors = std::make_unique<const TDescriptors>(std::move(*descriptors));
        } else {
            // RtcmEpochOf checks the number itself, so messages without an epoch leave this empty.
            reading.epoch = RtcmEpochOf(payload, number, gpsMinusUtcSeconds);
        }
        break;
    }
    case TProtocol::Ubx: {
        const QByteArray& b = frame.bytes;
        // A frame too short for class and id keeps an empty key, as in FrameTypeKey.
        if (b.size() >= 4)
            reading.typeKey = quint64(quint8(b[2])) << 8 | quint8(b[3]);
        reading.epoch = UbxEpochOf(frame, payload);
        break;
    }
    case TProtocol::Nmea:
        reading.typeKey = NmeaKey(payload);
        break;
    }
    return reading;
}
