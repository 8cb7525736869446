#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <array>
#include <bitset>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "FrameFields.h"
#include "TDateTime.h"
#include "TFrame.h"
#include "TTypeCounts.h"

// When a frame arrived: the UTC clock, GPS - UTC in seconds, and whether the clock was known to be in sync
// (latency means nothing otherwise).
struct TArrival {
    TDateTime utc = 0.0;
    int gpsMinusUtcSeconds = 18;
    bool clockSynchronised = false;
};

// What one hour of a station's stream said, fed one frame at a time. Its memory is bounded whatever the rate:
// epochs older than an hour before the newest are forgotten once counted, and latencies are a reservoir sample.
class TContentSummary {
public:
    void Add(const TFrame& frame, const TArrival& arrival);
    // The same, with what ReadFrame(frame, arrival.gpsMinusUtcSeconds) gave, for a caller that reads it anyway.
    void Add(const TFrame& frame, const TFrameReading& reading, const TArrival& arrival);
    // The scanner's counts of what it could not frame.
    void AddBad(TProtocol protocol, qint64 count);
    void AddUnframedBytes(qint64 count);

    // coveredSeconds: the part of the hour the program captured, which the expected epochs are counted over.
    QJsonObject ToJson(double coveredSeconds) const;

    std::optional<TAntennaReferencePoint> LatestArp() const { return arp_; }
    std::optional<TGnss> EpochSystem() const { return epochSystem_; }
    // Distinct epochs counted, of the system counted now.
    qint64 Epochs() const { return epochCount_; }
    // From the newest epoch to its arrival, while the clock was in sync when it arrived.
    std::optional<double> LatestLatency() const { return latestLatency_; }

    static constexpr int LatencySamples = 3600;

private:
    struct TProtocolCounts {
        bool seen = false;
        qint64 frames = 0;
        qint64 bad = 0;
        TTypeCounts types;
        std::map<QString, qint64> longTypes; // the NMEA names too long for a key
    };
    void AddEpoch(const TObservationEpoch& epoch, const TArrival& arrival);

    std::array<TProtocolCounts, 3> protocols_;
    qint64 unframedBytes_ = 0;
    std::bitset<4096> stationIds_; // DF003 is 12 bits
    std::optional<TAntennaReferencePoint> arp_;
    std::optional<QString> antenna_, antennaSerial_, receiver_, receiverFirmware_, receiverSerial_;

    std::optional<TGnss> epochSystem_;
    // ms since the GPS origin: those that were the newest when they came, in order, and those that came late.
    std::deque<qint64> recentEpochs_;
    std::set<qint64> lateEpochs_;
    qint64 epochCount_ = 0;
    std::optional<qint64> firstEpoch_, lastEpoch_;
    std::map<qint64, qint64> steps_; // ms between consecutive epochs -> how often
    std::vector<double> latencies_;
    qint64 latencyCount_ = 0;
    std::optional<double> latencyMax_;
    std::optional<double> latestLatency_;
    std::minstd_rand sampler_;
};
