/*
 * Checks how single fields are read out of RTCM, UBX and NMEA frames: the type, the station ID,
 * the antenna position, the equipment texts and the observation time. Frames are built bit by bit
 * with known values, passed to a reader and compared with what went in. Readers return no value
 * when a frame is of another kind or too short, and that is tested along with the good cases. The
 * last test runs built and recorded frames through ReadFrame and holds its combined result against
 * the separate readers.
 */
#include "FrameFields.h"
#include "TFrameScanner.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "FrameBuilder.h"

using namespace built;

namespace {
// Seconds by which GPS time is ahead of UTC. The epoch reader takes it as an argument, and it
// matters for GLONASS, whose time follows UTC.
constexpr int Leap = 18;
} // namespace

TEST(FrameBits, ReadsAcrossBytesAndSignExtends) {
    // Bits are counted from the highest bit of the first byte, so 12 bits from bit 4 skip the
    // digit 1 and give 0x234.
    const QByteArray data("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x0F", 9);
    EXPECT_EQ(GetBits(data, 0, 12), 0x123U);
    EXPECT_EQ(GetBits(data, 4, 12), 0x234U);
    EXPECT_EQ(GetBits(data, 3, 1), 1U);
    EXPECT_EQ(GetBits(data, 0, 64), 0x123456789ABCDEF0ULL);
    EXPECT_EQ(GetBits(data, 60, 8), 0x00U); // 0x0 then 0x0 of 0x0F
    EXPECT_EQ(GetBits(data, 64, 16), 0x0F00U) << "bits past the end read as 0";
    // Bit 32 begins the byte 0x9A. Its top four bits are 1001, and with the first as the sign that
    // is 9 - 16 = -7.
    EXPECT_EQ(GetSignedBits(data, 32, 4), -7); // 0x9 = 1001
    EXPECT_EQ(GetSignedBits(data, 0, 4), 1);
    BitWriter w;
    // The leading 3 bits push both 38-bit values off the byte borders. The second value is 2^37 -
    // 1, the largest that fits, and starts at bit 3 + 38 = 41.
    w.Put(1, 3).PutSigned(-12345678901LL, 38).PutSigned(137438953471LL, 38);
    EXPECT_EQ(GetSignedBits(w.bytes, 3, 38), -12345678901LL);
    EXPECT_EQ(GetSignedBits(w.bytes, 41, 38), 137438953471LL);
}

TEST(FrameFields, TypeTextOfEachProtocol) {
    EXPECT_EQ(FrameType(StationHeader(1005, 1)), QStringLiteral("1005"));
    EXPECT_EQ(FrameType(StationHeader(4094, 1)), QStringLiteral("4094"));
    // UBX types are class and ID as two upper-case hex digits each. An NMEA type is the text
    // before the first comma, or the whole sentence if there is none.
    EXPECT_EQ(FrameType(Ubx(0x02, 0x15, QByteArray(16, '\0'))), QStringLiteral("02-15"));
    EXPECT_EQ(FrameType(Ubx(0x0A, 0xFB, QByteArray())), QStringLiteral("0A-FB"));
    EXPECT_EQ(FrameType(Nmea("GNGGA,052000.00,4807.038,N,01131.000,E,1,12,0.8,545.4,M,46.9,M,,")),
              QStringLiteral("GNGGA"));
    EXPECT_EQ(FrameType(Nmea("PUBX,00,052000.00")), QStringLiteral("PUBX"));
    EXPECT_EQ(FrameType(Nmea("GPTXT")), QStringLiteral("GPTXT"));
    EXPECT_EQ(FramePayload(Nmea("GPTXT,01")), QByteArray("GPTXT,01"));
    EXPECT_EQ(RtcmMessageNumber(Nmea("GPTXT")), std::nullopt);
}

TEST(FrameFields, StationIdOnlyWhereTheMessageCarriesOne) {
    // 4095 fills all 12 bits of the ID, so a reader that drops a bit or treats the top one as a
    // sign fails here.
    for (int number : {1001, 1004, 1005, 1006, 1007, 1008, 1009, 1012, 1013, 1029, 1033,
                       1230, 1071, 1077, 1087, 1097, 1107, 1117, 1127, 1131, 1137}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(StationId(StationHeader(number, 4095)), 4095);
        EXPECT_EQ(StationId(StationHeader(number, 2003)), 2003);
    }
    // Ephemeris messages such as 1019 carry other data in the bits after the number, so the reader
    // has to decide by message number. 1070, 1078, 1080 and 1138 lie just outside the blocks of
    // seven MSM numbers and catch a range that is one too wide.
    for (int number : {1019, 1020, 1042, 1044, 1045, 1046, 1014, 1078, 1080, 1138, 1070, 4094}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(StationId(StationHeader(number, 2003)), std::nullopt);
    }
    // The two bytes hold the number 0x3ED = 1005 and only 4 of the 12 ID bits.
    EXPECT_EQ(StationId(Rtcm(QByteArray("\x3E\xD0", 2))), std::nullopt) << "too short for the ID";
    EXPECT_EQ(StationId(Nmea("GNGGA")), std::nullopt);
}

TEST(FrameFields, AntennaReferencePointOf1005And1006) {
    struct Case {
        int number;
        qint64 x, y, z;
        quint32 height;
        std::optional<double> heightM;
    };
    // Coordinates are signed 38-bit counts of 0.1 mm, and the second case uses both ends of that
    // range. The height exists only in 1006, where the 16-bit maximum 65535 means 6.5535 m; for
    // 1005 it must be absent, not zero.
    const Case cases[] = {
        {1005, 11141450187LL, -48428537712LL, 39854960135LL, 0, std::nullopt},
        {1005, -137438953472LL, 137438953471LL, -1LL, 0, std::nullopt},
        {1006, 40755801234LL, 9318541234LL, 48015681234LL, 12345, 1.2345},
        {1006, 1, 2, 3, 65535, 6.5535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const auto arp = AntennaReferencePoint(Arp(c.number, c.x, c.y, c.z, c.height));
        ASSERT_TRUE(arp);
        EXPECT_DOUBLE_EQ(arp->x, double(c.x) * 0.0001);
        EXPECT_DOUBLE_EQ(arp->y, double(c.y) * 0.0001);
        EXPECT_DOUBLE_EQ(arp->z, double(c.z) * 0.0001);
        // Asserted and not just expected, because the height is dereferenced below.
        ASSERT_EQ(arp->antennaHeightM.has_value(), c.heightM.has_value());
        if (c.heightM) {
            EXPECT_DOUBLE_EQ(*arp->antennaHeightM, *c.heightM);
        }
        EXPECT_EQ(StationId(Arp(c.number, c.x, c.y, c.z, c.height)), 2003);
    }
    EXPECT_FALSE(AntennaReferencePoint(StationHeader(1005, 1))) << "a 1005 cut short";
    EXPECT_FALSE(AntennaReferencePoint(StationHeader(1007, 1)));
}

// Checked against the closed-form geodetic-to-ECEF conversion, a different route from the one under test.
TEST(FrameFields, EcefToGeodeticRoundTripsWithinTenthMillimetre) {
    // Semi-major axis and flattening of the WGS84 ellipsoid; e2 is the squared eccentricity that
    // follows from them.
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double e2 = f * (2.0 - f);
    constexpr double deg = M_PI / 180.0;
    // The points take in the equator, both sides of the date line, the surroundings of both poles,
    // heights below zero and an orbit height. Near the poles the 0.1 mm steps of a 1005 can turn
    // the longitude by more than the tolerance. At 45 degrees x and y round alike and at -90
    // degrees x is zero, so these two pass; another longitude there could fail.
    const TGeodetic points[] = {
        {49.144199, 12.878911, 666.025}, {-33.958925, 18.464233, 35.3}, {0.0, 0.0, 0.0},
        {0.000001, -179.9999, -30.0},    {89.99, 45.0, 2800.0},         {-77.838, 166.669, 40.0},
        {19.801, -155.456, 3754.7},      {-89.999999, -90.0, 2900.0},   {35.0, 139.0, 36000000.0},
    };
    for (const TGeodetic& p : points) {
        SCOPED_TRACE(p.latitudeDeg);
        const double sinLat = std::sin(p.latitudeDeg * deg);
        // Radius of curvature at this latitude, measured along the normal from the surface to the
        // polar axis.
        const double n = a / std::sqrt(1.0 - e2 * sinLat * sinLat);
        const double x = (n + p.heightM) * std::cos(p.latitudeDeg * deg) * std::cos(p.longitudeDeg * deg);
        const double y = (n + p.heightM) * std::cos(p.latitudeDeg * deg) * std::sin(p.longitudeDeg * deg);
        const double z = (n * (1.0 - e2) + p.heightM) * sinLat;
        const TGeodetic got = EcefToGeodetic(x, y, z);
        EXPECT_NEAR(got.latitudeDeg, p.latitudeDeg, 1e-9);
        EXPECT_NEAR(got.longitudeDeg, p.longitudeDeg, 1e-9);
        EXPECT_NEAR(got.heightM, p.heightM, 1e-4);
        // A 1005 reaches 2^37 × 0.1 mm, about 13,744 km, on each axis, so the orbit point is
        // checked only by the direct conversion above.
        if (std::abs(x) > 1.3e7 || std::abs(y) > 1.3e7 || std::abs(z) > 1.3e7)
            continue; // beyond what a 1005 can carry
        // The same point through a 1005, whose 0.1 mm steps stay within the tolerance.
        const auto arp =
            AntennaReferencePoint(Arp(1005, std::llround(x * 1e4), std::llround(y * 1e4), std::llround(z * 1e4)));
        ASSERT_TRUE(arp);
        const TGeodetic sent = EcefToGeodetic(arp->x, arp->y, arp->z);
        EXPECT_NEAR(sent.latitudeDeg, p.latitudeDeg, 1e-9);
        EXPECT_NEAR(sent.longitudeDeg, p.longitudeDeg, 1e-9);
        EXPECT_NEAR(sent.heightM, p.heightM, 1e-4);
    }
    // On the axis itself x and y are zero, where a division by the distance from the axis would
    // fail. The z value is the polar radius plus 10 m. Longitude has no meaning there and is not
    // checked.
    const TGeodetic pole = EcefToGeodetic(0.0, 0.0, 6356752.314245 + 10.0);
    EXPECT_NEAR(pole.latitudeDeg, 90.0, 1e-9);
    EXPECT_NEAR(pole.heightM, 10.0, 1e-4);
}

TEST(FrameFields, DescriptorsOf1007_1008_1033) {
    BitWriter w7;
    // After the number and station ID comes a text with its length in front, then the setup ID.
    // The double space in the antenna name must come through unchanged.
    w7.Put(1007, 12).Put(17, 12).PutText("ANT-CHOKE-R2  NONE").Put(3, 8);
    const auto d7 = Descriptors(Rtcm(w7.bytes));
    ASSERT_TRUE(d7);
    EXPECT_EQ(d7->antenna, QStringLiteral("ANT-CHOKE-R2  NONE"));
    EXPECT_EQ(d7->setupId, 3);
    EXPECT_FALSE(d7->antennaSerial);
    EXPECT_FALSE(d7->receiver);

    BitWriter w8;
    w8.Put(1008, 12).Put(17, 12).PutText("ANT-A").Put(0, 8).PutText("SN-0042");
    const auto d8 = Descriptors(Rtcm(w8.bytes));
    ASSERT_TRUE(d8);
    EXPECT_EQ(d8->antenna, QStringLiteral("ANT-A"));
    EXPECT_EQ(d8->antennaSerial, QStringLiteral("SN-0042"));
    EXPECT_FALSE(d8->receiver);

    BitWriter w33;
    // 1033 goes on where 1008 ends, with receiver model, firmware and receiver serial in that
    // order. As the texts vary in length, each field can be found only by walking over those
    // before it.
    w33.Put(1033, 12).Put(17, 12).PutText("ANT-B  DOME").Put(255, 8).PutText("A123").PutText("RX-MODEL 7");
    w33.PutText("5.45/7.19").PutText("RS-998877");
    const auto d33 = Descriptors(Rtcm(w33.bytes));
    ASSERT_TRUE(d33);
    EXPECT_EQ(d33->antenna, QStringLiteral("ANT-B  DOME"));
    EXPECT_EQ(d33->setupId, 255);
    EXPECT_EQ(d33->antennaSerial, QStringLiteral("A123"));
    EXPECT_EQ(d33->receiver, QStringLiteral("RX-MODEL 7"));
    EXPECT_EQ(d33->receiverFirmware, QStringLiteral("5.45/7.19"));
    EXPECT_EQ(d33->receiverSerial, QStringLiteral("RS-998877"));

    BitWriter empty;
    empty.Put(1033, 12).Put(17, 12).PutText("").Put(0, 8).PutText("").PutText("").PutText("").PutText("");
    const auto d0 = Descriptors(Rtcm(empty.bytes));
    ASSERT_TRUE(d0);
    // A text of length zero is present but empty, which is not the same as the missing serial of
    // the 1007 above.
    EXPECT_EQ(d0->receiverSerial, QString());

    BitWriter cut;
    // The length says 30 but one character follows. The reader gives no result at all, not a
    // partly filled one.
    cut.Put(1033, 12).Put(17, 12).Put(30, 8).Put('A', 8);
    EXPECT_FALSE(Descriptors(Rtcm(cut.bytes))) << "a count that runs past the payload";
    EXPECT_FALSE(Descriptors(StationHeader(1005, 1)));
}

TEST(FrameFields, ObservationEpochAsGpsMillisecondsOfWeek) {
    struct Case {
        TFrame frame;
        TGnss system;
        qint64 gpsWeekMs;
        bool multiple;
    };
    constexpr qint64 day = 86400000;
    // GLONASS counts its day in Moscow time, three hours ahead of UTC.
    constexpr quint32 moscow = 3 * 3600 * 1000;
    BitWriter legacy;
    // The single bit after the 30-bit epoch says that more messages of the same epoch follow; it
    // is set here and clear in the next message.
    legacy.Put(1004, 12).Put(5, 12).Put(345600000, 30).Put(1, 1).Put(0, 5).Put(0, 1).Put(0, 3);
    BitWriter legacyLast;
    legacyLast.Put(1002, 12).Put(5, 12).Put(604799000, 30).Put(0, 1).Put(0, 5).Put(0, 1).Put(0, 3);
    // GLONASS packs the weekday into 3 bits above 27 bits of milliseconds; three hours come off
    // and the leap seconds go on. Moscow time 3 h less 10 s on day 0 gives -10000 + 18000 = 8000,
    // while 1 s past midnight falls back into the end of the week. BeiDou runs 14 s behind GPS, so
    // 604790000 + 14000 passes the week of 604800000 and gives 4000.
    const Case cases[] = {
        {Msm(1077, 5, 345600000, true), TGnss::Gps, 345600000, true},
        {Msm(1074, 5, 604799950, false), TGnss::Gps, 604799950, false},
        {Msm(1071, 5, 0, false), TGnss::Gps, 0, false},
        {Rtcm(legacy.bytes), TGnss::Gps, 345600000, true},
        {Rtcm(legacyLast.bytes), TGnss::Gps, 604799000, false},
        {Msm(1087, 5, (2U << 27) | (moscow + 5000), true), TGnss::Glonass, 2 * day + 5000 + Leap * 1000, true},
        {Msm(1084, 5, (0U << 27) | 1000, false), TGnss::Glonass, MsPerGpsWeek - moscow + 1000 + Leap * 1000, false},
        {Msm(1085, 5, (6U << 27) | (day - 1000), false), TGnss::Glonass, MsPerGpsWeek - moscow + 17000, false},
        {Msm(1086, 5, (0U << 27) | (moscow - 10000), false), TGnss::Glonass, 8000, false},
        {Msm(1097, 5, 123456789, false), TGnss::Galileo, 123456789, false},
        {Msm(1107, 5, 123456789, false), TGnss::Sbas, 123456789, false},
        {Msm(1117, 5, 123456789, false), TGnss::Qzss, 123456789, false},
        {Msm(1127, 5, 100000, true), TGnss::Beidou, 114000, true},
        {Msm(1121, 5, 604790000, false), TGnss::Beidou, 4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FrameType(c.frame).toStdString() + " " + std::to_string(c.gpsWeekMs));
        const auto epoch = ObservationEpoch(c.frame, Leap);
        ASSERT_TRUE(epoch);
        EXPECT_EQ(epoch->system, c.system);
        EXPECT_EQ(epoch->gpsWeekMs, c.gpsWeekMs);
        EXPECT_EQ(epoch->multipleMessage, c.multiple);
    }
    EXPECT_FALSE(ObservationEpoch(Msm(1087, 5, (7U << 27) | 5000, false), Leap)) << "GLONASS day unknown";
    for (int number : {1005, 1019, 1033, 1078, 1138})
        EXPECT_FALSE(ObservationEpoch(StationHeader(number, 5), Leap)) << number;
    // These three bytes hold the number 1077 and the station ID, and end before the epoch.
    EXPECT_FALSE(ObservationEpoch(Rtcm(QByteArray("\x43\x50\x05", 3)), Leap)) << "an MSM cut short";
}

TEST(FrameFields, UbxRawxEpoch) {
    // Builds the 16 bytes at the head of the message: the seconds of the week as a double, then
    // the week number with its low byte first.
    auto rawx = [](double tow, quint16 week) {
        QByteArray payload(16, '\0');
        std::memcpy(payload.data(), &tow, 8); // little-endian host, as the receiver sends it
        payload[8] = char(week & 0xFF);
        payload[9] = char(week >> 8);
        return Ubx(0x02, 0x15, payload);
    };
    const auto epoch = ObservationEpoch(rawx(345600.123, 2400), Leap);
    ASSERT_TRUE(epoch);
    EXPECT_EQ(epoch->system, TGnss::Gps);
    EXPECT_EQ(epoch->gpsWeekMs, 345600123);
    EXPECT_FALSE(epoch->multipleMessage);
    // 604799.9996 s is 604799999.6 ms, which rounds to a full week and so must wrap to 0, not stay
    // at 604800000.
    EXPECT_EQ(ObservationEpoch(rawx(604799.9996, 2400), Leap)->gpsWeekMs, 0) << "rounds into the next week";
    // Eight bytes would hold the time itself, but the message head is longer, so the frame is
    // refused.
    EXPECT_FALSE(ObservationEpoch(Ubx(0x02, 0x15, QByteArray(8, '\0')), Leap));
    EXPECT_FALSE(ObservationEpoch(Ubx(0x01, 0x07, QByteArray(92, '\0')), Leap));
    EXPECT_FALSE(ObservationEpoch(Nmea("GNGGA,052000.00"), Leap));
}

// ReadFrame reads in one pass what the readers of one field each read alone; both must say the same of every frame,
// short and truncated ones too.
TEST(FrameFields, ReadFrameSaysWhatEachReaderSays) {
    BitWriter d33;
    d33.Put(1033, 12).Put(17, 12).PutText("ANT").Put(2, 8).PutText("SN1").PutText("RCV").PutText("1.2").PutText("R9");
    BitWriter d8;
    d8.Put(1008, 12).Put(4000, 12).PutText("ANT-A").Put(0, 8).PutText("SN-0042");
    BitWriter glonass;
    // Weekday 2 and 1000 ms are written as one 30-bit value, as in the GLONASS cases above.
    glonass.Put(1084, 12).Put(33, 12).Put((2u << 27) | 1000u, 27 + 3).Put(1, 1).Put(0, 20);
    QFile file(QStringLiteral(VANTREL_TEST_DATA "/gpsd/ublox-zed-f9t-rtcm3.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray real = file.readAll();
    // Cut and odd frames stand beside good ones. The nine bytes kept of the 1033 end right after
    // the length of the antenna serial, so its characters are missing; others have no payload or
    // an NMEA type longer than eight letters.
    std::vector<TFrame> frames = {
        Msm(1077, 1234, 345600000, true),
        Msm(1127, 7, 100, false),
        Rtcm(glonass.bytes),
        StationHeader(1005, 4095),
        StationHeader(1230, 12),
        StationHeader(1019, 12),
        Arp(1005, 1, -2, 3),
        Arp(1006, 40000000, -1, 7, 1500),
        Rtcm(d8.bytes),
        Rtcm(d33.bytes),
        Rtcm(d33.bytes.left(9)),
        Rtcm(QByteArray("\x3E", 1)),
        Rtcm(QByteArray()),
        Ubx(0x02, 0x15, QByteArray::fromHex("0000000000408f40") + QByteArray(8, '\0')),
        Ubx(0x02, 0x15, QByteArray(4, '\0')),
        Ubx(0x01, 0x07, QByteArray(92, '\0')),
        Nmea("GNGGA,052000.00,4807.038,N"),
        Nmea("PLONGERTHANEIGHT,1"),
        Nmea(""),
    };
    TFrameScanner scanner;
    scanner.Feed(real.constData(), real.size(), [&](const TFrame& frame) { frames.push_back(frame); });
    // The list above has 19 frames, so passing this needs more than 280 from the recording;
    // without it, a scanner that found nothing would go unnoticed.
    ASSERT_GT(frames.size(), 300U);
    for (const TFrame& frame : frames) {
        SCOPED_TRACE(frame.bytes.toHex().left(40).toStdString());
        const TFrameReading reading = ReadFrame(frame, Leap);
        EXPECT_EQ(reading.typeKey, FrameTypeKey(frame));
        EXPECT_EQ(reading.rtcmNumber, RtcmMessageNumber(frame));
        EXPECT_EQ(reading.stationId, StationId(frame));
        EXPECT_EQ(reading.arp, AntennaReferencePoint(frame));
        const auto descriptors = Descriptors(frame);
        // Both sides must agree on whether there are descriptors before either is dereferenced.
        // ReadFrame gives a pointer that may be null, the single reader an optional.
        ASSERT_EQ(reading.descriptors != nullptr, descriptors.has_value());
        if (descriptors) {
            EXPECT_EQ(reading.descriptors->antenna, descriptors->antenna);
            EXPECT_EQ(reading.descriptors->setupId, descriptors->setupId);
            EXPECT_EQ(reading.descriptors->antennaSerial, descriptors->antennaSerial);
            EXPECT_EQ(reading.descriptors->receiver, descriptors->receiver);
            EXPECT_EQ(reading.descriptors->receiverFirmware, descriptors->receiverFirmware);
            EXPECT_EQ(reading.descriptors->receiverSerial, descriptors->receiverSerial);
        }
        const auto epoch = ObservationEpoch(frame, Leap);
        ASSERT_EQ(reading.epoch.has_value(), epoch.has_value());
        if (epoch) {
            EXPECT_EQ(reading.epoch->system, epoch->system);
            EXPECT_EQ(reading.epoch->gpsWeekMs, epoch->gpsWeekMs);
            EXPECT_EQ(reading.epoch->multipleMessage, epoch->multipleMessage);
        }
    }
}
