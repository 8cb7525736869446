/*
 * Gathers what one stream's frames say into running counts and turns them into a JSON record. Each
 * frame passes through Add, which counts its type, keeps the latest station details and hands an
 * observation epoch on to AddEpoch. There the epoch is placed in its GPS week, counted once, and
 * used for the step and latency statistics. ToJson only reads this state, so it can be called
 * while frames are still being added.
 */
#include "TContentSummary.h"

#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace {
// How far behind the newest epoch a repeat can still be recognised. AddEpoch refuses epochs at or
// beyond this age and forgets them by the same bound, so a forgotten epoch cannot be counted
// twice.
constexpr qint64 KeptEpochsMs = 3600LL * 1000;
// Distinct steps between epochs worth telling apart; gaps of every odd length beyond these add nothing.
constexpr std::size_t MaxSteps = 64;

// Qt::UTC serves as a plain scale without daylight saving or leap seconds, so GPS milliseconds can
// be added directly.
const QDateTime& GpsOrigin() {
    static const QDateTime origin(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC);
    return origin;
}

// Arrival as GPS seconds since the GPS origin.
double ArrivalGpsSeconds(const TArrival& arrival) {
    // TDateTime counts in days, hence the factor; the leap seconds then move the result from UTC
    // to GPS time.
    static const TDateTime origin = EncodeDateTime(1980, 1, 6);
    return (arrival.utc - origin) * SecondsPerDay + arrival.gpsMinusUtcSeconds;
}

QJsonValue Text(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue();
}

// The text is GPS time, ahead of UTC by the leap seconds, and carries no zone mark.
QString GpsText(qint64 ms) {
    return GpsOrigin().addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

// Needs a non-empty, ascending vector. For 10 values, 0.95 gives rank ceil(9.5) = 10, so index 9;
// 0.50 gives rank 5, so index 4.
double NearestRank(const std::vector<double>& sorted, double fraction) {
    const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}
} // namespace

void TContentSummary::Add(const TFrame& frame, const TArrival& arrival) {
    Add(frame, ReadFrame(frame, arrival.gpsMinusUtcSeconds), arrival);
}

void TContentSummary::Add(const TFrame& frame, const TFrameReading& reading, const TArrival& arrival) {
    TProtocolCounts& counts = protocols_[std::size_t(frame.protocol)];
    counts.seen = true;
    ++counts.frames;
    if (reading.typeKey)
        counts.types.Add(*reading.typeKey);
    else
        ++counts.longTypes[FrameType(frame)];
    if (reading.stationId)
        stationIds_.set(std::size_t(*reading.stationId));
    // Only the messages that carry them give the station's position and descriptors.
    if (reading.arp)
        arp_ = reading.arp;
    if (const auto& d = reading.descriptors) {
        antenna_ = d->antenna;
        // A message without this field leaves the earlier value standing, so a 1007 does not wipe
        // the serial or receiver a 1033 gave.
        if (d->antennaSerial)
            antennaSerial_ = d->antennaSerial;
        if (d->receiver)
            receiver_ = d->receiver;
        if (d->receiverFirmware)
            receiverFirmware_ = d->receiverFirmware;
        if (d->receiverSerial)
            receiverSerial_ = d->receiverSerial;
    }
    if (reading.epoch)
        AddEpoch(*reading.epoch, arrival);
}

void TContentSummary::AddBad(TProtocol protocol, qint64 count) {
    TProtocolCounts& counts = protocols_[std::size_t(protocol)];
    // Bad frames alone are enough for the protocol to appear in the record, with a frame count of
    // 0.
    counts.seen = true;
    counts.bad += count;
}

void TContentSummary::AddUnframedBytes(qint64 count) {
    unframedBytes_ += count;
}

void TContentSummary::AddEpoch(const TObservationEpoch& epoch, const TArrival& arrival) {
    if (!epochSystem_ || (epoch.system == TGnss::Gps && *epochSystem_ != TGnss::Gps)) {
        // GPS, once it appears, replaces whatever system was counted before it.
        epochSystem_ = epoch.system;
        // Everything derived from epochs starts afresh, so that counts, steps and latencies of two
        // systems never mix.
        recentEpochs_.clear();
        lateEpochs_.clear();
        epochCount_ = 0;
        firstEpoch_.reset();
        lastEpoch_.reset();
        steps_.clear();
        latencies_.clear();
        latencyCount_ = 0;
        latencyMax_.reset();
        latestLatency_.reset();
    } else if (epoch.system != *epochSystem_) {
        return;
    }
    // The epoch's week is the one that puts it nearest its arrival.
    const double arrivalS = ArrivalGpsSeconds(arrival);
    const qint64 arrivalMs = std::llround(arrivalS * 1000.0);
    // Example: arrival is 1 s into a week and the epoch says 604799 s. Placed in the arrival's
    // week it lies 604798 s ahead, more than half a week, so one week is taken off and it lies 2 s
    // before arrival.
    qint64 ms = arrivalMs - arrivalMs % MsPerGpsWeek + epoch.gpsWeekMs;
    if (ms - arrivalMs > MsPerGpsWeek / 2)
        ms -= MsPerGpsWeek;
    else if (arrivalMs - ms > MsPerGpsWeek / 2)
        ms += MsPerGpsWeek;

    // An epoch older than the kept hour was counted when it was new; the newest is met again by every message of it.
    if (lastEpoch_ && (ms <= *lastEpoch_ - KeptEpochsMs || ms == *lastEpoch_))
        return;
    const bool newest = !lastEpoch_ || ms > *lastEpoch_;
    // recentEpochs_ takes only epochs newer than the last, which keeps it sorted for the binary
    // search. Epochs that arrive out of order go to lateEpochs_, whose insert also reveals
    // repeats.
    if (newest) {
        recentEpochs_.push_back(ms);
    } else if (std::binary_search(recentEpochs_.begin(), recentEpochs_.end(), ms) || !lateEpochs_.insert(ms).second) {
        return;
    }
    ++epochCount_;
    if (!firstEpoch_ || ms < *firstEpoch_)
        firstEpoch_ = ms;
    if (newest) {
        // Steps are taken only between successive newest epochs. For 0, 1, 3 and then 2 s, the
        // steps are 1 s and 2 s, while four epochs are counted.
        if (lastEpoch_) {
            const qint64 step = ms - *lastEpoch_;
            if (steps_.size() < MaxSteps || steps_.count(step))
                ++steps_[step];
        }
        lastEpoch_ = ms;
        // No check for empty is needed: the epoch just pushed is the newest and stops the loop.
        while (recentEpochs_.front() <= *lastEpoch_ - KeptEpochsMs)
            recentEpochs_.pop_front();
        while (!lateEpochs_.empty() && *lateEpochs_.begin() <= *lastEpoch_ - KeptEpochsMs)
            lateEpochs_.erase(lateEpochs_.begin());
    }

    // The epoch itself stays counted; only its latency is meaningless without a synchronised
    // clock.
    if (!arrival.clockSynchronised) {
        latestLatency_.reset();
        return;
    }
    const double latency = arrivalS - double(ms) / 1000.0;
    latestLatency_ = latency;
    // Kept apart from the samples, since the largest latency may be dropped from them.
    latencyMax_ = latencyMax_ ? std::max(*latencyMax_, latency) : latency;
    // Must come before the draw, so that the range includes this latency: the n-th is kept with
    // chance LatencySamples / n.
    ++latencyCount_;
    if (latencies_.size() < std::size_t(LatencySamples)) {
        latencies_.push_back(latency);
    } else {
        // Reservoir sampling: every latency of the hour has the same chance to be among those kept.
        std::uniform_int_distribution<qint64> pick(0, latencyCount_ - 1);
        if (const qint64 slot = pick(sampler_); slot < LatencySamples)
            latencies_[std::size_t(slot)] = latency;
    }
}

QJsonObject TContentSummary::ToJson(double coveredSeconds) const {
    QJsonObject json;
    for (const TProtocol protocol : {TProtocol::Rtcm3, TProtocol::Ubx, TProtocol::Nmea}) {
        const TProtocolCounts& counts = protocols_[std::size_t(protocol)];
        if (!counts.seen)
            continue;
        QJsonObject types;
        for (const auto& [key, count] : counts.types.Entries())
            types.insert(FrameTypeName(protocol, key), count);
        for (const auto& [type, count] : counts.longTypes)
            types.insert(type, count);
        json.insert(ProtocolName(protocol),
                    QJsonObject{{protocol == TProtocol::Nmea ? QStringLiteral("sentences") : QStringLiteral("frames"),
                                 counts.frames},
                                {QStringLiteral("bad"), counts.bad},
                                {QStringLiteral("types"), types}});
    }
    json.insert(QStringLiteral("unframed_bytes"), unframedBytes_);
    QJsonArray ids;
    for (std::size_t id = 0; id < stationIds_.size(); ++id)
        if (stationIds_.test(id))
            ids.append(int(id));
    json.insert(QStringLiteral("station_ids"), ids);
    if (arp_) {
        const TGeodetic llh = EcefToGeodetic(arp_->x, arp_->y, arp_->z);
        json.insert(QStringLiteral("arp_ecef_m"), QJsonArray{arp_->x, arp_->y, arp_->z});
        json.insert(QStringLiteral("arp_llh"), QJsonArray{llh.latitudeDeg, llh.longitudeDeg, llh.heightM});
    } else {
        // Unknown values are written as null, so the key is present either way.
        json.insert(QStringLiteral("arp_ecef_m"), QJsonValue());
        json.insert(QStringLiteral("arp_llh"), QJsonValue());
    }
    json.insert(QStringLiteral("antenna"), Text(antenna_));
    json.insert(QStringLiteral("antenna_serial"), Text(antennaSerial_));
    json.insert(QStringLiteral("receiver"), Text(receiver_));
    json.insert(QStringLiteral("receiver_firmware"), Text(receiverFirmware_));
    json.insert(QStringLiteral("receiver_serial"), Text(receiverSerial_));

    json.insert(QStringLiteral("epochs"), epochCount_);
    json.insert(QStringLiteral("first_epoch_gps"), firstEpoch_ ? QJsonValue(GpsText(*firstEpoch_)) : QJsonValue());
    json.insert(QStringLiteral("last_epoch_gps"), lastEpoch_ ? QJsonValue(GpsText(*lastEpoch_)) : QJsonValue());
    std::optional<qint64> step;
    qint64 stepCount = 0;
    for (const auto& [ms, count] : steps_) {
        // On a tie the step met first stays.
        if (count > stepCount) {
            step = ms;
            stepCount = count;
        }
    }
    QJsonValue interval, expected, completeness;
    // Without a second, newer epoch there is no step, and all three values stay null. A step is
    // always positive, so the division below holds.
    if (step) {
        const double intervalS = double(*step) / 1000.0;
        const qint64 expectedEpochs = std::llround(coveredSeconds / intervalS);
        interval = intervalS;
        expected = expectedEpochs;
        // With 1 s steps over 3600 s, 3590 epochs give about 0.997. Extra epochs are capped at 1,
        // and an expected count of 0 leaves null.
        if (expectedEpochs > 0)
            completeness = std::min(1.0, double(epochCount_) / double(expectedEpochs));
    }
    json.insert(QStringLiteral("interval_s"), interval);
    json.insert(QStringLiteral("expected_epochs"), expected);
    json.insert(QStringLiteral("completeness"), completeness);
    if (latencies_.empty()) {
        json.insert(QStringLiteral("latency_s"), QJsonValue());
    } else {
        // Sorts a copy, as this method must not change the summary. latencyMax_ is set whenever a
        // sample exists, so it can be read here.
        std::vector<double> sorted = latencies_;
        std::sort(sorted.begin(), sorted.end());
        json.insert(QStringLiteral("latency_s"), QJsonObject{{QStringLiteral("p50"), NearestRank(sorted, 0.50)},
                                                             {QStringLiteral("p95"), NearestRank(sorted, 0.95)},
                                                             {QStringLiteral("max"), *latencyMax_}});
    }
    return json;
}
