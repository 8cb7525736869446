/*
 * Checks that a TStationIdentity survives being written as JSON text and read back, and that unfit
 * JSON values read as unset fields. Full and the hand-built cases supply the identities, ToJson
 * and FromJson carry them there and back, and ExpectSame compares the results. The difference
 * between an unset field and one holding zero or an empty text has to survive too.
 */
#include "TLiveContent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

namespace {
// Every field, so a round trip that drops or bends one shows which.
void ExpectSame(const TStationIdentity& got, const TStationIdentity& want) {
    EXPECT_EQ(got.stationId, want.stationId);
    // Leaves the helper here when just one side has an ARP, so that got.arp is not dereferenced
    // while empty.
    ASSERT_EQ(got.arp.has_value(), want.arp.has_value());
    if (want.arp) {
        EXPECT_EQ(got.arp->x, want.arp->x);
        EXPECT_EQ(got.arp->y, want.arp->y);
        EXPECT_EQ(got.arp->z, want.arp->z);
        EXPECT_EQ(got.arp->antennaHeightM, want.arp->antennaHeightM);
    }
    EXPECT_EQ(got.antenna, want.antenna);
    EXPECT_EQ(got.antennaSerial, want.antennaSerial);
    EXPECT_EQ(got.receiver, want.receiver);
    EXPECT_EQ(got.receiverFirmware, want.receiverFirmware);
    EXPECT_EQ(got.receiverSerial, want.receiverSerial);
}

TStationIdentity Full() {
    TStationIdentity id;
    id.stationId = 0; // a valid ID, not "none"
    id.arp = TAntennaReferencePoint{4027881.3641, 307045.9253, 4919474.8077, 1.0345};
    id.antenna = QStringLiteral("TRM59800.00     SCIS");
    id.antennaSerial = QStringLiteral("5000118716");
    id.receiver = QStringLiteral("SEPT POLARX5");
    id.receiverFirmware = QStringLiteral("5.4.0 \"beta\" é");
    id.receiverSerial = QString(); // said, and empty
    return id;
}
} // namespace

TEST(StationIdentityJson, ARoundTripThroughStoredTextKeepsEveryField) {
    TStationIdentity noHeight;
    noHeight.stationId = 4095;
    noHeight.arp = TAntennaReferencePoint{-2.5e6, 0.0001, -1e-4, std::nullopt};
    noHeight.receiver = QStringLiteral("R");

    const std::pair<const char*, TStationIdentity> cases[] = {
        {"every field", Full()}, {"nothing said yet", TStationIdentity{}}, {"an ARP of a 1005, some texts", noHeight}};
    for (const auto& [name, identity] : cases) {
        SCOPED_TRACE(name);
        // The trip goes through bytes and not just a QJsonObject, so number formatting and the
        // escaping of quotes and é are tested as well.
        const QByteArray text = QJsonDocument(identity.ToJson()).toJson(QJsonDocument::Compact);
        const QJsonDocument read = QJsonDocument::fromJson(text);
        ASSERT_TRUE(read.isObject()) << text.toStdString();
        ExpectSame(TStationIdentity::FromJson(read.object()), identity);
    }
}

TEST(StationIdentityJson, FieldsOfTheWrongShapeReadAsNotSaid) {
    // Each value but the receiver has the wrong form: text for a number, two coordinates instead
    // of three, a number for text, null, an array.
    const QJsonObject json = QJsonDocument::fromJson(R"({"station_id": "611", "arp_ecef_m": [1, 2],
        "antenna": 5, "antenna_serial": null, "receiver": "R", "receiver_firmware": ["x"]})")
                                 .object();
    TStationIdentity want;
    want.receiver = QStringLiteral("R");
    ExpectSame(TStationIdentity::FromJson(json), want);

    TStationIdentity fraction;
    fraction.stationId = 12;
    QJsonObject halves = fraction.ToJson();
    // 12.5 has to leave the ID unset, not be cut to 12.
    halves.insert(QStringLiteral("station_id"), 12.5);
    EXPECT_EQ(TStationIdentity::FromJson(halves).stationId, std::nullopt);
}
