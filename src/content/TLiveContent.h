#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>

#include "FrameFields.h"
#include "TFrame.h"

// What the stream says of the station that sends it; a field the stream has not carried yet is empty.
struct TStationIdentity {
    std::optional<int> stationId; // the latest DF003
    std::optional<TAntennaReferencePoint> arp;
    std::optional<QString> antenna;
    std::optional<QString> antennaSerial;
    std::optional<QString> receiver;
    std::optional<QString> receiverFirmware;
    std::optional<QString> receiverSerial;

    bool operator==(const TStationIdentity&) const = default;
    QJsonObject ToJson() const;
    static TStationIdentity FromJson(const QJsonObject& json);
};

// The inspection's totals since the program started, for the metrics and the status page, and the current hour's
// content as its record will give it.
struct TLiveContent {
    // Types per protocol beyond this many are counted under OtherType, so the series stay bounded.
    static constexpr int MaxTypes = 64;
    static inline const QString OtherType = QStringLiteral("other");

    struct TProtocolTotals {
        qint64 frames = 0;
        qint64 bad = 0;
        std::map<QString, qint64> types; // at most MaxTypes names, OtherType among them
    };

    bool enabled = false; // inspection is on; nothing below is reported otherwise
    std::map<TProtocol, TProtocolTotals> protocols;
    qint64 unframedBytes = 0;
    qint64 epochs = 0;
    std::optional<double> latestLatencySeconds; // of the latest epoch; none while the clock is not synchronised
    TStationIdentity identity;                  // as last said by the stream
    QJsonObject hour;                           // the current hour's "content" object; empty before its first byte
    double hourCoveredSeconds = 0;              // of the current hour, for rates
};
