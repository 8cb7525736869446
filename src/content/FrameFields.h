#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "TFrame.h"

// What one checked frame says, read without changing it. Every reader gives nothing for a frame too short
// for what it reads, so a frame that passed its checks with an odd length never reads past its payload.

// The unsigned value of `width` bits (at most 64) starting `offset` bits into `data`, most significant bit
// first; bits beyond the end of `data` read as 0.
quint64 GetBits(const QByteArray& data, int offset, int width);
// The same bits as a two's complement number.
qint64 GetSignedBits(const QByteArray& data, int offset, int width);

// The payload: RTCM 3 after the 3 header bytes, UBX after class, id and length, NMEA between '$' and '*'.
QByteArray FramePayload(const TFrame& frame);
// "1005", "02-15" (UBX class and id), "GNGGA"; empty when the frame carries none.
QString FrameType(const TFrame& frame);
// The frame's type as a number, the same for the frames of a protocol that FrameType names alike, so that counting
// types costs no text per frame: the RTCM 3 message number, the UBX class << 8 | id, the characters of an NMEA name
// packed. Nothing for an NMEA name longer than 8 characters: its FrameType is the key.
std::optional<quint64> FrameTypeKey(const TFrame& frame);
// What FrameType gives for the frames of that protocol and key.
QString FrameTypeName(TProtocol protocol, quint64 key);
// The RTCM 3 message number, or nothing for another protocol.
std::optional<int> RtcmMessageNumber(const TFrame& frame);
// The reference station ID of the RTCM 3 messages that carry one.
std::optional<int> StationId(const TFrame& frame);

// A point on WGS 84: latitude and longitude in degrees, ellipsoidal height in metres.
struct TGeodetic {
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double heightM = 0.0;
};
TGeodetic EcefToGeodetic(double x, double y, double z);

// The antenna reference point of an RTCM 3 1005 or 1006, in metres.
struct TAntennaReferencePoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::optional<double> antennaHeightM; // 1006 only

    bool operator==(const TAntennaReferencePoint&) const = default;
};
std::optional<TAntennaReferencePoint> AntennaReferencePoint(const TFrame& frame);

// The texts of an RTCM 3 1007, 1008 or 1033; a field the message does not carry stays empty.
struct TDescriptors {
    QString antenna;
    int setupId = 0;
    std::optional<QString> antennaSerial;
    std::optional<QString> receiver;
    std::optional<QString> receiverFirmware;
    std::optional<QString> receiverSerial;
};
std::optional<TDescriptors> Descriptors(const TFrame& frame);

enum class TGnss { Gps, Glonass, Galileo, Sbas, Qzss, Beidou };

// The epoch of an observation message as milliseconds of the GPS week; the week is the caller's to find.
struct TObservationEpoch {
    TGnss system = TGnss::Gps;
    qint64 gpsWeekMs = 0;
    // More messages of the same epoch follow this one.
    bool multipleMessage = false;
};
constexpr qint64 MsPerGpsWeek = 7LL * 86400 * 1000;
// GLONASS counts its days in Moscow time, so turning them into GPS time needs GPS - UTC (leap seconds).
std::optional<TObservationEpoch> ObservationEpoch(const TFrame& frame, int gpsMinusUtcSeconds);
