/*
 * Checks the json text that StatusJson makes of a TStationSnapshot, with no files or server
 * involved. Each test fills a snapshot by hand, turns it into text, parses that text again and
 * compares the values found. The first three tests look only at the "content" object, which
 * ContentOf cuts out; the last looks at "health" and "http" at the top level.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "StatusJson.h"
#include "support/QtPrinters.h"

namespace {
// EXPECT is used because ASSERT needs a function that returns void. A text that is no object still
// yields an empty result here, and the caller's comparisons then fail as well.
QJsonObject ContentOf(const TStationSnapshot& s) {
    const QJsonDocument doc = QJsonDocument::fromJson(StatusJson(s));
    EXPECT_TRUE(doc.isObject());
    return doc.object().value(QStringLiteral("content")).toObject();
}
} // namespace

// Counts and a corruption are set on purpose while enabled keeps its default. The whole object is
// compared, so any of them leaking into the json fails the test.
TEST(StatusJson, ContentWhileInspectionIsOffIsOnlyThatItIsOff) {
    TStationSnapshot s;
    s.content.protocols[TProtocol::Rtcm3] = {5, 1, {{QStringLiteral("1005"), 5}}};
    s.inCorruption = true;
    s.corruptions = 3;
    EXPECT_EQ(ContentOf(s), QJsonObject({{QStringLiteral("enabled"), false}}));
}

TEST(StatusJson, ContentCarriesTheHourAsRecordedTheTotalsAndTheStation) {
    TStationSnapshot s;
    TLiveContent& c = s.content;
    c.enabled = true;
    // The braces hold the frames, the bad ones and the count by type; 4 + 7200 make the 7204
    // frames.
    c.protocols[TProtocol::Rtcm3] = {7204, 3, {{QStringLiteral("1005"), 4}, {QStringLiteral("1077"), 7200}}};
    c.protocols[TProtocol::Nmea] = {12, 0, {{QStringLiteral("GNGGA"), 12}}};
    c.unframedBytes = 321;
    c.epochs = 3600;
    c.latestLatencySeconds = 0.25;
    c.identity.stationId = 610;
    c.identity.arp = TAntennaReferencePoint{4027893.8, 307045.6, 4919475.0, 1.5};
    c.identity.receiver = QStringLiteral("RX-9");
    // Only two keys, far fewer than a real hour has: the object must come out just as it went in,
    // not be rebuilt from known fields.
    const QJsonObject hour{{QStringLiteral("epochs"), 1790}, {QStringLiteral("completeness"), 0.994}};
    c.hour = hour;
    c.hourCoveredSeconds = 1800;
    s.inCorruption = true;
    s.corruptions = 2;

    const QJsonObject o = ContentOf(s);
    EXPECT_EQ(o.value(QStringLiteral("enabled")), QJsonValue(true));
    EXPECT_EQ(o.value(QStringLiteral("in_corruption")), QJsonValue(true));
    EXPECT_EQ(o.value(QStringLiteral("corruptions")).toInteger(), 2);
    EXPECT_EQ(o.value(QStringLiteral("hour")).toObject(), hour);
    EXPECT_EQ(o.value(QStringLiteral("hour_covered_s")).toDouble(), 1800);
    EXPECT_EQ(o.value(QStringLiteral("unframed_bytes")).toInteger(), 321);
    EXPECT_EQ(o.value(QStringLiteral("epochs")).toInteger(), 3600);
    EXPECT_EQ(o.value(QStringLiteral("latest_latency_s")).toDouble(), 0.25);

    const QJsonObject protocols = o.value(QStringLiteral("protocols")).toObject();
    // QJsonObject returns its keys sorted, hence nmea first. The exact list also shows that a
    // protocol without an entry in the map gets no key.
    EXPECT_EQ(protocols.keys(), QStringList({QStringLiteral("nmea"), QStringLiteral("rtcm3")}));
    const QJsonObject rtcm = protocols.value(QStringLiteral("rtcm3")).toObject();
    EXPECT_EQ(rtcm.value(QStringLiteral("frames")).toInteger(), 7204);
    EXPECT_EQ(rtcm.value(QStringLiteral("bad")).toInteger(), 3);
    EXPECT_EQ(rtcm.value(QStringLiteral("types")).toObject(),
              QJsonObject({{QStringLiteral("1005"), 4}, {QStringLiteral("1077"), 7200}}));
    // As the hour's record names it.
    EXPECT_EQ(protocols.value(QStringLiteral("nmea")).toObject().value(QStringLiteral("sentences")).toInteger(), 12);

    const QJsonObject station = o.value(QStringLiteral("station")).toObject();
    EXPECT_EQ(station.value(QStringLiteral("station_id")).toInt(), 610);
    EXPECT_EQ(station.value(QStringLiteral("receiver")).toString(), QStringLiteral("RX-9"));
    // The antenna was never set. isNull is true only for a key that is present with null; a
    // missing key gives an undefined value and fails.
    EXPECT_TRUE(station.value(QStringLiteral("antenna")).isNull());
    EXPECT_EQ(station.value(QStringLiteral("arp_ecef_m")).toArray(), QJsonArray({4027893.8, 307045.6, 4919475.0}));
    EXPECT_EQ(station.value(QStringLiteral("antenna_height_m")).toDouble(), 1.5);
    const QJsonArray llh = station.value(QStringLiteral("arp_llh")).toArray();
    // Checked with ASSERT because the lines below index into the array.
    ASSERT_EQ(llh.size(), 3);
    // Latitude and longitude in degrees, worked out from the ECEF position: the longitude is
    // atan2(307045.6, 4027893.8), about 4.36. The tolerances are wide, as only the order and the
    // unit matter here.
    EXPECT_NEAR(llh[0].toDouble(), 50.8, 0.1);
    EXPECT_NEAR(llh[1].toDouble(), 4.36, 0.05);
}

TEST(StatusJson, UnknownLatencyAndPositionAreNull) {
    TStationSnapshot s;
    s.content.enabled = true;
    const QJsonObject o = ContentOf(s);
    EXPECT_TRUE(o.value(QStringLiteral("latest_latency_s")).isNull());
    const QJsonObject station = o.value(QStringLiteral("station")).toObject();
    // The keys must be there with null, so a reader can tell an unknown value from a field that
    // does not exist.
    for (const char* key : {"station_id", "arp_ecef_m", "arp_llh", "antenna", "receiver"})
        EXPECT_TRUE(station.value(QString::fromLatin1(key)).isNull()) << key;
    EXPECT_EQ(o.value(QStringLiteral("hour")).toObject(), QJsonObject());
}

// A reader of the status alone (the host's page) learns what /healthz would say and where the station's own
// endpoint is; the clock's note fails nothing there either.
TEST(StatusJson, HealthAndTheEndpointAsTheStationSeesThem) {
    struct Case {
        const char* what;
        bool capturing;
        bool writesFailing;
        int clockSynced;
        QString http;
        bool ok;
        QJsonArray reasons;
        QJsonValue httpValue;
    };
    // The second case differs from the first in the clock and the endpoint and still expects ok
    // with no reasons. The third breaks two things at once and fixes the order of the reasons, the
    // link before the writes.
    const Case cases[] = {
        {"healthy, no endpoint", true, false, 1, QString(), true, {}, QJsonValue()},
        {"healthy, clock unsynchronised",
         true,
         false,
         0,
         QStringLiteral("[::1]:9101"),
         true,
         {},
         QStringLiteral("[::1]:9101")},
        {"off and writes failing", false, true, 0, QStringLiteral("127.0.0.1:9101"), false,
         QJsonArray{QStringLiteral("link off: capture is not switched on"), QStringLiteral("writes failing: full")},
         QStringLiteral("127.0.0.1:9101")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStationSnapshot s;
        s.capturing = c.capturing;
        // One second since the last byte against a timeout of 20 keeps silence on the link from
        // adding a reason of its own.
        s.sinceLastByteSeconds = 1;
        s.timeoutSeconds = 20;
        s.writesFailing = c.writesFailing;
        // Set in every case, so the healthy ones also show that an error text alone is no reason
        // while writesFailing is false.
        s.writeError = QStringLiteral("full");
        s.clockSynced = c.clockSynced;
        s.httpAddress = c.http;
        const QJsonObject o = QJsonDocument::fromJson(StatusJson(s)).object();
        EXPECT_EQ(o[QStringLiteral("health")].toObject(),
                  QJsonObject({{QStringLiteral("ok"), c.ok}, {QStringLiteral("reasons"), c.reasons}}));
        // Without an endpoint the expected value is null, which differs from undefined, so the key
        // must be present even then.
        EXPECT_EQ(o[QStringLiteral("http")], c.httpValue);
    }
}
