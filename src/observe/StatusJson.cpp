/*
 * Turns a station snapshot into the JSON that the status page's script polls. StatusJsonObject
 * builds the whole tree: it writes the flat figures itself, takes the stream's part from
 * ContentJson, which in turn calls IdentityJson, and takes the verdict from HealthOf. StatusJson
 * only makes that object text. Values not known yet go out as null under their usual key, so a
 * reader can tell "unknown" from zero or empty. Nothing is kept between calls.
 */
#include "StatusJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "FrameFields.h"
#include "HealthCheck.h"

namespace {
// Null for "not yet".
QJsonValue UtcText(double secondsSinceEpoch) {
    // Zero and below mean the moment has not come; without this test 0 would go out as
    // 1970-01-01T00:00:00.000Z.
    if (secondsSinceEpoch <= 0)
        return QJsonValue::Null;
    // Rounds to the nearest millisecond rather than cutting off, as a product can land just under
    // a whole one. 1700000000.1234 becomes 1700000000123 ms, hence 2023-11-14T22:13:20.123Z.
    return QDateTime::fromMSecsSinceEpoch(std::llround(secondsSinceEpoch * 1000), Qt::UTC).toString(Qt::ISODateWithMs);
}

// Passes the count as a double, the number type the page's script has too. Whole numbers stay
// exact up to 2^53, 9007199254740992; above that neighbouring counts can merge.
QJsonValue Count(qint64 value) {
    return static_cast<double>(value);
}

// An absent text becomes null, while one that is present but empty stays an empty string. The page
// falls back to the hour's record only on null.
QJsonValue Text(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue();
}

// Under the names the hour's content object uses, so the page reads both alike.
QJsonObject IdentityJson(const TStationIdentity& id) {
    QJsonObject o;
    // Tests whether there is an ID, not its value, so an ID of 0 is still sent as 0.
    o.insert(QStringLiteral("station_id"), id.stationId ? QJsonValue(*id.stationId) : QJsonValue());
    if (id.arp) {
        // Worked out from the ECEF position on each call, so the two forms cannot disagree. The
        // page reads arp_llh by index: latitude, longitude, height.
        const TGeodetic llh = EcefToGeodetic(id.arp->x, id.arp->y, id.arp->z);
        o.insert(QStringLiteral("arp_ecef_m"), QJsonArray{id.arp->x, id.arp->y, id.arp->z});
        o.insert(QStringLiteral("arp_llh"), QJsonArray{llh.latitudeDeg, llh.longitudeDeg, llh.heightM});
        // Has its own test because a position can be known without an antenna height.
        o.insert(QStringLiteral("antenna_height_m"),
                 id.arp->antennaHeightM ? QJsonValue(*id.arp->antennaHeightM) : QJsonValue());
    } else {
        // The keys are written even without a position, so the object has the same keys either
        // way.
        o.insert(QStringLiteral("arp_ecef_m"), QJsonValue());
        o.insert(QStringLiteral("arp_llh"), QJsonValue());
        o.insert(QStringLiteral("antenna_height_m"), QJsonValue());
    }
    o.insert(QStringLiteral("antenna"), Text(id.antenna));
    o.insert(QStringLiteral("antenna_serial"), Text(id.antennaSerial));
    o.insert(QStringLiteral("receiver"), Text(id.receiver));
    o.insert(QStringLiteral("receiver_firmware"), Text(id.receiverFirmware));
    o.insert(QStringLiteral("receiver_serial"), Text(id.receiverSerial));
    return o;
}

QJsonObject ContentJson(const TStationSnapshot& s) {
    const TLiveContent& c = s.content;
    // With inspection off the other fields are left out altogether, and the page hides both
    // content tables.
    if (!c.enabled)
        return QJsonObject{{QStringLiteral("enabled"), false}};
    QJsonObject protocols;
    for (const auto& [protocol, totals] : c.protocols) {
        QJsonObject types;
        for (const auto& [type, count] : totals.types)
            types.insert(type, Count(count));
        // Good NMEA counts go under "sentences", those of other protocols under "frames"; the
        // page's framesOf accepts either, so both names must stay.
        protocols.insert(ProtocolName(protocol), QJsonObject{{protocol == TProtocol::Nmea ? QStringLiteral("sentences")
                                                                                          : QStringLiteral("frames"),
                                                              Count(totals.frames)},
                                                             {QStringLiteral("bad"), Count(totals.bad)},
                                                             {QStringLiteral("types"), types}});
    }
    // The hour's object goes in as it stands. The page divides its type counts by hour_covered_s:
    // 900 messages in 1800 s show as 0.50 /s. The corruption fields come from the snapshot itself,
    // not from its content part.
    return QJsonObject{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("in_corruption"), s.inCorruption},
        {QStringLiteral("corruptions"), Count(s.corruptions)},
        {QStringLiteral("hour"), c.hour},
        {QStringLiteral("hour_covered_s"), c.hourCoveredSeconds},
        {QStringLiteral("protocols"), protocols},
        {QStringLiteral("unframed_bytes"), Count(c.unframedBytes)},
        {QStringLiteral("epochs"), Count(c.epochs)},
        {QStringLiteral("latest_latency_s"),
         c.latestLatencySeconds ? QJsonValue(*c.latestLatencySeconds) : QJsonValue()},
        {QStringLiteral("station"), IdentityJson(c.identity)},
    };
}
} // namespace

// The keys are a contract with the rows in the page's script: a renamed key raises no error there,
// its cell just shows a dash or a fallback text.
QJsonObject StatusJsonObject(const TStationSnapshot& s) {
    QJsonObject o;
    o.insert(QStringLiteral("site"), s.site);
    o.insert(QStringLiteral("version"), s.version);
    o.insert(QStringLiteral("mode"), s.mode);
    o.insert(QStringLiteral("link"), s.linkText);
    o.insert(QStringLiteral("mountpoint"), s.mountpoint);
    o.insert(QStringLiteral("http"), s.httpAddress.isEmpty() ? QJsonValue() : QJsonValue(s.httpAddress));
    o.insert(QStringLiteral("capturing"), s.capturing);
    o.insert(QStringLiteral("link_up"), s.linkUp);
    o.insert(QStringLiteral("clients"), s.clients);
    o.insert(QStringLiteral("bytes_received"), Count(s.bytesReceived));
    o.insert(QStringLiteral("bytes_written"), Count(s.bytesWritten));
    // The page adds bytes_queued and bytes_held to current_file_bytes for the bar of the hour in
    // progress: 1000000 written, 2000 queued and 500 held draw as 1002500.
    o.insert(QStringLiteral("bytes_queued"), Count(s.bytesQueued));
    o.insert(QStringLiteral("bytes_held"), Count(s.bytesHeld));
    o.insert(QStringLiteral("bytes_dropped"), Count(s.bytesDropped));
    o.insert(QStringLiteral("connects"), Count(s.connects));
    o.insert(QStringLiteral("reconnects"), Count(s.reconnects));
    o.insert(QStringLiteral("rate_last_bytes_per_second"), s.rateLast);
    o.insert(QStringLiteral("rate_average_bytes_per_second"), s.rateAverage);
    o.insert(QStringLiteral("latency_seconds"), s.latencySeconds);
    o.insert(QStringLiteral("timeout_seconds"), s.timeoutSeconds);
    o.insert(QStringLiteral("program_start_utc"), UtcText(s.programStartUtc));
    o.insert(QStringLiteral("socket_start_utc"), UtcText(s.socketStartUtc));
    o.insert(QStringLiteral("last_byte_utc"), UtcText(s.lastByteUtc));
    o.insert(QStringLiteral("output_folder"), s.outputFolder);
    o.insert(QStringLiteral("current_file"), s.currentFile);
    o.insert(QStringLiteral("current_file_bytes"), Count(s.currentFileSize));
    o.insert(QStringLiteral("writes_failing"), s.writesFailing);
    o.insert(QStringLiteral("write_error"), s.writeError);
    // A negative size stands for unknown and becomes null; 0 is a real answer, a full disk, and
    // stays 0.
    o.insert(QStringLiteral("free_bytes"), s.freeBytes >= 0 ? Count(s.freeBytes) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("completed_hours"), Count(s.completedHours));
    o.insert(QStringLiteral("hook_failures"), Count(s.hookFailures));
    // The record as stored, an object of its own; null when there is none or it does not parse.
    const QJsonDocument record = QJsonDocument::fromJson(s.lastHourRecord.toUtf8());
    // A record that parses as an array is turned into null as well, so readers meet an object or
    // null and nothing else.
    o.insert(QStringLiteral("last_hour_record"), record.isObject() ? QJsonValue(record.object()) : QJsonValue());
    o.insert(QStringLiteral("in_outage"), s.inOutage);
    o.insert(QStringLiteral("outages"), Count(s.outages));
    o.insert(QStringLiteral("outage_seconds"), s.outageSeconds);
    // Three states: below 0 is not known yet and gives null, 1 gives true, other values give
    // false.
    o.insert(QStringLiteral("clock_synced"),
             s.clockSynced < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(s.clockSynced == 1));
    o.insert(QStringLiteral("clock_max_error_seconds"), s.clockMaxErrorSeconds);
    o.insert(QStringLiteral("content"), ContentJson(s));
    // What /healthz says, so a reader of the status alone (the host's page) judges the station as it would.
    const THealth health = HealthOf(s);
    QJsonArray reasons;
    // The body holds one reason per line, and the empty piece after a final line feed is skipped.
    // The clock line is left out of the reasons; clock_synced above carries that state. A failing
    // body of "no bytes" and "clock not synchronised" thus gives one reason, and a healthy station
    // gives an empty array.
    if (health.status != 200)
        for (const QByteArray& line : health.body.split('\n'))
            if (!line.isEmpty() && !line.startsWith("clock not synchronised"))
                reasons.append(QString::fromUtf8(line));
    o.insert(QStringLiteral("health"),
             QJsonObject{{QStringLiteral("ok"), health.status == 200}, {QStringLiteral("reasons"), reasons}});
    return o;
}

QByteArray StatusJson(const TStationSnapshot& s) {
    // Compact form has no line breaks of its own, so the added line feed makes the answer exactly
    // one line.
    return QJsonDocument(StatusJsonObject(s)).toJson(QJsonDocument::Compact) + '\n';
}
