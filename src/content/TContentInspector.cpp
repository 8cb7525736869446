#include "TContentInspector.h"

#include <QJsonArray>

namespace {
constexpr TProtocol Protocols[] = {TProtocol::Rtcm3, TProtocol::Ubx, TProtocol::Nmea};

// A type name for the live totals: past the bound, every new one is "other".
QString FoldedType(const std::map<QString, qint64>& types, const QString& type) {
    if (types.count(type) || int(types.size()) < TLiveContent::MaxTypes - 1)
        return type;
    return TLiveContent::OtherType;
}

// The live totals of one chunk, so the names and the fold are settled once per type rather than once per frame.
// Types are merged in the order they first came, which folds them as one frame after another would.
struct TChunkTotals {
    std::array<qint64, 3> frames{};
    std::array<TTypeCounts, 3> types;

    void MergeInto(TLiveContent& live, TProtocol protocol) {
        TTypeCounts& counts = types[std::size_t(protocol)];
        if (counts.Size() == 0)
            return;
        std::map<QString, qint64>& named = live.protocols[protocol].types;
        for (const auto& [key, count] : counts.Entries()) {
            const QString type = FrameTypeName(protocol, key);
            named[FoldedType(named, type)] += count;
        }
        counts.Clear();
    }
    void MergeInto(TLiveContent& live) {
        for (const TProtocol protocol : Protocols) {
            if (frames[std::size_t(protocol)] != 0)
                live.protocols[protocol].frames += frames[std::size_t(protocol)];
            MergeInto(live, protocol);
        }
    }
};

template <typename T> bool Update(std::optional<T>& known, const std::optional<T>& said) {
    if (!said || known == said)
        return false;
    known = said;
    return true;
}

// One frame into its hour's summary and the live epochs and identity, from what was read of it once.
void CountReadFrame(const TFrame& frame, const TFrameReading& reading, TContentSummary& summary,
                    const TArrival& arrival, TLiveContent& live, TContentInspector::TChunkResult& result) {
    ++result.frames;
    const qint64 epochsBefore = summary.Epochs();
    summary.Add(frame, reading, arrival);
    const qint64 epochsAfter = summary.Epochs();
    // A summary that turns to GPS starts its count again.
    live.epochs += epochsAfter >= epochsBefore ? epochsAfter - epochsBefore : epochsAfter;
    if (epochsAfter != epochsBefore)
        live.latestLatencySeconds = summary.LatestLatency();

    if (frame.protocol != TProtocol::Rtcm3)
        return;
    TStationIdentity& id = live.identity;
    bool changed = Update(id.stationId, reading.stationId);
    changed |= Update(id.arp, reading.arp);
    if (const auto& d = reading.descriptors) {
        changed |= Update(id.antenna, std::optional<QString>(d->antenna));
        changed |= Update(id.antennaSerial, d->antennaSerial);
        changed |= Update(id.receiver, d->receiver);
        changed |= Update(id.receiverFirmware, d->receiverFirmware);
        changed |= Update(id.receiverSerial, d->receiverSerial);
    }
    result.identityChanged |= changed;
}
} // namespace

TContentSummary& TContentInspector::SummaryOf(const QString& file) {
    auto found = FHours.find(file);
    if (found != FHours.end())
        return found->second;
    // An hour no one took (inspection came back on after its completion, say) is not kept for ever.
    while (FHours.size() >= MaxOpenFiles) {
        auto oldest = FHourOrder.begin();
        for (auto it = FHourOrder.begin(); it != FHourOrder.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        FHours.erase(oldest->first);
        FHourOrder.erase(oldest);
    }
    FHourOrder[file] = FFed++;
    return FHours[file];
}

void TContentInspector::NoteScannerCounts(TConnection& connection) {
    const auto found = FHours.find(connection.file);
    TContentSummary* summary = found == FHours.end() ? nullptr : &found->second;
    for (const TProtocol protocol : Protocols) {
        const qint64 bad = connection.scanner.Bad(protocol);
        qint64& given = connection.bad[std::size_t(protocol)];
        if (bad == given)
            continue;
        if (summary)
            summary->AddBad(protocol, bad - given);
        FLive.protocols[protocol].bad += bad - given;
        given = bad;
    }
    const qint64 unframed = connection.scanner.UnframedBytes();
    if (unframed != connection.unframed) {
        if (summary)
            summary->AddUnframedBytes(unframed - connection.unframed);
        FLive.unframedBytes += unframed - connection.unframed;
        connection.unframed = unframed;
    }
}

namespace {
// What a scan counts each frame into, handed to the scanner as the context of OnFrame.
struct TFrameCounter {
    TContentSummary& summary;
    const TArrival& arrival;
    TLiveContent& live;
    TContentInspector::TChunkResult& result;
    TChunkTotals totals;

    static void OnFrame(void* context, const TFrame& frame) {
        auto& self = *static_cast<TFrameCounter*>(context);
        const TFrameReading reading = ReadFrame(frame, self.arrival.gpsMinusUtcSeconds);
        CountReadFrame(frame, reading, self.summary, self.arrival, self.live, self.result);
        ++self.totals.frames[std::size_t(frame.protocol)];
        if (const auto& key = reading.typeKey) {
            self.totals.types[std::size_t(frame.protocol)].Add(*key);
        } else {
            self.totals.MergeInto(self.live, frame.protocol);
            std::map<QString, qint64>& named = self.live.protocols[frame.protocol].types;
            ++named[FoldedType(named, FrameType(frame))];
        }
    }
};
} // namespace

TContentInspector::TChunkResult TContentInspector::Scan(TConnection& c, const QByteArray* chunk) {
    TChunkResult result;
    TFrameCounter counter{SummaryOf(c.file), c.arrival, FLive, result, {}};
    if (chunk)
        c.scanner.Feed(chunk->constData(), chunk->size(), &TFrameCounter::OnFrame, &counter);
    else
        c.scanner.Finish(&TFrameCounter::OnFrame, &counter);
    counter.totals.MergeInto(FLive);
    if (!c.arrival.clockSynchronised)
        FLive.latestLatencySeconds.reset();
    return result;
}

TContentInspector::TChunkResult TContentInspector::Feed(quintptr connection, const QByteArray& chunk,
                                                        const QString& file, const TArrival& arrival) {
    std::unique_ptr<TConnection>& slot = FConnections[connection];
    if (!slot)
        slot = std::make_unique<TConnection>();
    TConnection& c = *slot;
    if (c.file != file) {
        // What the scanner left unframed so far belongs to the file before.
        NoteScannerCounts(c);
        c.file = file;
    }
    c.arrival = arrival;
    const TChunkResult result = Scan(c, &chunk);
    NoteScannerCounts(c);
    return result;
}

void TContentInspector::EndConnection(quintptr connection) {
    const auto found = FConnections.find(connection);
    if (found == FConnections.end())
        return;
    TConnection& c = *found->second;
    // The frames after a false start the stream ended inside are frames still.
    if (c.scanner.Held() > 0 && !c.file.isEmpty())
        Scan(c, nullptr);
    else
        c.scanner.Reset();
    NoteScannerCounts(c);
    FConnections.erase(found);
}

void TContentInspector::EndAllConnections() {
    while (!FConnections.empty())
        EndConnection(FConnections.begin()->first);
}

QJsonObject TContentInspector::TakeHour(const QString& file, double coveredSeconds) {
    const QJsonObject json = HourJson(file, coveredSeconds);
    FHours.erase(file);
    FHourOrder.erase(file);
    return json;
}

QJsonObject TContentInspector::HourJson(const QString& file, double coveredSeconds) const {
    const auto found = FHours.find(file);
    return found == FHours.end() ? TContentSummary().ToJson(coveredSeconds) : found->second.ToJson(coveredSeconds);
}

TLiveContent TContentInspector::Live(const QString& currentFile, double coveredSeconds) const {
    TLiveContent live = FLive;
    live.enabled = true;
    if (FHours.count(currentFile))
        live.hour = HourJson(currentFile, coveredSeconds);
    live.hourCoveredSeconds = coveredSeconds;
    return live;
}
