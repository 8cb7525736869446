/*
 * Converts a TStationIdentity to a JSON object and back through one set of keys, so what ToJson
 * writes FromJson can find. Reading is lenient field by field: a missing or ill-typed value leaves
 * just its own field empty and the rest are still read.
 */
#include "TLiveContent.h"

#include <QJsonArray>
#include <QJsonValue>
#include <limits>

namespace {
const QString StationIdKey = QStringLiteral("station_id");
const QString ArpKey = QStringLiteral("arp_ecef_m");
const QString AntennaHeightKey = QStringLiteral("antenna_height_m");

// The text fields and their keys, the same for both directions.
using TTextField = std::optional<QString> TStationIdentity::*;
// A row here is both written and read, as both directions walk this table through the member
// pointers.
const std::pair<TTextField, QString> TextFields[] = {
    {&TStationIdentity::antenna, QStringLiteral("antenna")},
    {&TStationIdentity::antennaSerial, QStringLiteral("antenna_serial")},
    {&TStationIdentity::receiver, QStringLiteral("receiver")},
    {&TStationIdentity::receiverFirmware, QStringLiteral("receiver_firmware")},
    {&TStationIdentity::receiverSerial, QStringLiteral("receiver_serial")},
};
} // namespace

// A field not said yet is left out, so an empty text said by the stream stays apart from none.
QJsonObject TStationIdentity::ToJson() const {
    QJsonObject json;
    if (stationId)
        json.insert(StationIdKey, *stationId);
    if (arp) {
        json.insert(ArpKey, QJsonArray{arp->x, arp->y, arp->z});
        // The height goes beside the array, not into it: FromJson takes an array of exactly three
        // numbers.
        if (arp->antennaHeightM)
            json.insert(AntennaHeightKey, *arp->antennaHeightM);
    }
    for (const auto& [field, key] : TextFields)
        if (const auto& text = this->*field)
            json.insert(key, *text);
    return json;
}

TStationIdentity TStationIdentity::FromJson(const QJsonObject& json) {
    TStationIdentity identity;
    const QJsonValue id = json.value(StationIdKey);
    // toInteger returns this default for a number with a fraction, so 12.5 is refused rather than
    // cut to 12.
    constexpr qint64 NotWhole = std::numeric_limits<qint64>::min();
    // The range is checked before the cast: 2147483648 would not fit an int and leaves the id
    // empty.
    if (const qint64 whole = id.toInteger(NotWhole);
        id.isDouble() && whole != NotWhole && whole >= 0 && whole <= std::numeric_limits<int>::max())
        identity.stationId = static_cast<int>(whole);
    const QJsonArray xyz = json.value(ArpKey).toArray();
    // A missing key gives an empty array and fails here; a position is taken whole or not at all.
    if (xyz.size() == 3 && xyz[0].isDouble() && xyz[1].isDouble() && xyz[2].isDouble()) {
        identity.arp = TAntennaReferencePoint{xyz[0].toDouble(), xyz[1].toDouble(), xyz[2].toDouble(), std::nullopt};
        // The height lives inside arp, so without a valid position it is not read.
        if (const QJsonValue height = json.value(AntennaHeightKey); height.isDouble())
            identity.arp->antennaHeightM = height.toDouble();
    }
    for (const auto& [field, key] : TextFields)
        if (const QJsonValue text = json.value(key); text.isString())
            identity.*field = text.toString();
    return identity;
}
