#include "TContentInspector.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include "FrameBuilder.h"

using namespace built;

namespace {
const QString HourA = QStringLiteral("site_a.cap");
const QString HourB = QStringLiteral("site_b.cap");
const TArrival Unsynced{45000.0, 18, false};

qint64 RtcmFrames(const QJsonObject& hour) {
    return hour[QStringLiteral("rtcm3")][QStringLiteral("frames")].toInteger(-1);
}
qint64 TypeCount(const QJsonObject& hour, const char* type) {
    return hour[QStringLiteral("rtcm3")][QStringLiteral("types")][QLatin1String(type)].toInteger(0);
}
} // namespace

// Each hour's file says what completed in it; a frame cut by the change of file counts where it was completed, and
// the bytes outside frames count where they arrived.
TEST(ContentInspector, AFrameSplitAcrossTwoFilesCountsInTheSecond) {
    TContentInspector inspector;
    const QByteArray first = StationHeader(1005, 7).bytes;
    const QByteArray split = StationHeader(1230, 7).bytes;
    inspector.Feed(1, "junk" + first + split.left(5), HourA, Unsynced);
    const auto result = inspector.Feed(1, split.mid(5) + "xy", HourB, Unsynced);
    EXPECT_EQ(result.frames, 1);

    const QJsonObject a = inspector.TakeHour(HourA, 3600);
    const QJsonObject b = inspector.TakeHour(HourB, 3600);
    EXPECT_EQ(RtcmFrames(a), 1);
    EXPECT_EQ(TypeCount(a, "1005"), 1);
    EXPECT_EQ(TypeCount(a, "1230"), 0);
    EXPECT_EQ(a[QStringLiteral("unframed_bytes")].toInteger(), 4);
    EXPECT_EQ(TypeCount(b, "1230"), 1);
    EXPECT_EQ(b[QStringLiteral("unframed_bytes")].toInteger(), 2);
    EXPECT_EQ(inspector.Live(HourB, 0).protocols.at(TProtocol::Rtcm3).frames, 2);
    // Taken means forgotten: a second take has nothing.
    EXPECT_FALSE(inspector.TakeHour(HourA, 3600).contains(QStringLiteral("rtcm3")));
}

// Two clients of a server, their chunks interleaved in one file: neither cuts the other's frames.
TEST(ContentInspector, InterleavedConnectionsKeepTheirOwnFrames) {
    TContentInspector inspector;
    const QByteArray one = StationHeader(1077, 1).bytes + StationHeader(1087, 1).bytes;
    const QByteArray two = Nmea("GPGGA,1,2,3").bytes + Ubx(0x02, 0x15, QByteArray(16, '\1')).bytes;
    const auto quarter = [](const QByteArray& bytes, int i) {
        return bytes.mid(i * bytes.size() / 4, (i + 1) * bytes.size() / 4 - i * bytes.size() / 4);
    };
    for (int i = 0; i < 4; ++i) {
        inspector.Feed(10, quarter(one, i), HourA, Unsynced);
        inspector.Feed(20, quarter(two, i), HourA, Unsynced);
    }
    const QJsonObject a = inspector.HourJson(HourA, 3600);
    EXPECT_EQ(RtcmFrames(a), 2);
    EXPECT_EQ(a[QStringLiteral("nmea")][QStringLiteral("sentences")].toInteger(), 1);
    EXPECT_EQ(a[QStringLiteral("ubx")][QStringLiteral("types")][QStringLiteral("02-15")].toInteger(), 1);
    EXPECT_EQ(a[QStringLiteral("unframed_bytes")].toInteger(), 0);
}

// A connection that ends inside a frame leaves its start as unframed bytes; the next connection starts afresh.
TEST(ContentInspector, AConnectionEndingInsideAFrameLeavesItUnframed) {
    TContentInspector inspector;
    const QByteArray frame = StationHeader(1005, 7).bytes;
    inspector.Feed(1, frame.left(6), HourA, Unsynced);
    inspector.EndConnection(1);
    inspector.Feed(1, frame.mid(6) + frame, HourA, Unsynced);
    inspector.EndConnection(1);
    const QJsonObject a = inspector.HourJson(HourA, 3600);
    EXPECT_EQ(RtcmFrames(a), 1);
    // The tail of the cut frame cannot be told from garbage.
    EXPECT_EQ(a[QStringLiteral("unframed_bytes")].toInteger(), frame.size());
    EXPECT_EQ(inspector.Live(HourA, 0).unframedBytes, frame.size());
}

// The live totals stay bounded whatever types arrive; the frames of every type are still counted.
TEST(ContentInspector, LiveTypesBeyondTheBoundFoldIntoOther) {
    TContentInspector inspector;
    const int kinds = TLiveContent::MaxTypes + 10;
    for (int i = 0; i < kinds; ++i)
        inspector.Feed(1, StationHeader(1100 + i, 7).bytes, HourA, Unsynced);
    const TLiveContent live = inspector.Live(HourA, 60);
    const auto& rtcm = live.protocols.at(TProtocol::Rtcm3);
    EXPECT_EQ(int(rtcm.types.size()), TLiveContent::MaxTypes);
    EXPECT_EQ(rtcm.types.at(TLiveContent::OtherType), 11);
    EXPECT_EQ(rtcm.frames, kinds);
    EXPECT_TRUE(live.enabled);
    EXPECT_EQ(live.hourCoveredSeconds, 60);
    // The hour's record keeps every type by its name.
    EXPECT_EQ(live.hour[QStringLiteral("rtcm3")][QStringLiteral("types")].toObject().size(), kinds);
}

// A chunk says when the station told something new of itself; the same again is nothing new.
TEST(ContentInspector, TheIdentityChangesOnlyWithWhatTheStreamSays) {
    TContentInspector inspector;
    EXPECT_TRUE(inspector.Feed(1, StationHeader(1077, 610).bytes, HourA, Unsynced).identityChanged);
    EXPECT_FALSE(inspector.Feed(1, StationHeader(1077, 610).bytes, HourA, Unsynced).identityChanged);
    const QByteArray arp = Arp(1005, 11141450187LL, -48428537712LL, 39854960135LL).bytes;
    EXPECT_TRUE(inspector.Feed(1, arp, HourA, Unsynced).identityChanged) << "station 2003, first ARP";
    EXPECT_FALSE(inspector.Feed(1, arp, HourA, Unsynced).identityChanged);
    EXPECT_FALSE(inspector.Feed(1, Nmea("GPGGA,1").bytes, HourA, Unsynced).identityChanged);
    const TStationIdentity& id = inspector.Identity();
    EXPECT_EQ(id.stationId, 2003);
    ASSERT_TRUE(id.arp);
    EXPECT_NEAR(id.arp->x, 1114145.0187, 1e-6);
    EXPECT_FALSE(id.receiver);
}

// The latency of the latest epoch is live only while the clock is in sync.
TEST(ContentInspector, LatestLatencyOnlyWhileSynchronised) {
    const QDateTime origin(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC);
    const QDateTime epoch(QDate(2027, 1, 5), QTime(10, 0), Qt::UTC);
    const auto weekMs = quint32(origin.msecsTo(epoch) % MsPerGpsWeek);
    const TArrival late{DateTimeFromQt(epoch.addMSecs(1500 - 18000)), 18, true};
    TContentInspector inspector;
    inspector.Feed(1, Msm(1077, 1, weekMs, false).bytes, HourA, late);
    TLiveContent live = inspector.Live(HourA, 60);
    EXPECT_EQ(live.epochs, 1);
    ASSERT_TRUE(live.latestLatencySeconds);
    EXPECT_NEAR(*live.latestLatencySeconds, 1.5, 1e-6);
    TArrival unsynced = late;
    unsynced.clockSynchronised = false;
    inspector.Feed(1, Msm(1077, 1, weekMs + 1000, false).bytes, HourA, unsynced);
    live = inspector.Live(HourA, 60);
    EXPECT_EQ(live.epochs, 2);
    EXPECT_FALSE(live.latestLatencySeconds);
}

// Hours no one takes are forgotten, oldest first.
TEST(ContentInspector, UntakenHoursAreBounded) {
    TContentInspector inspector;
    for (int i = 0; i < int(TContentInspector::MaxOpenFiles) + 2; ++i)
        inspector.Feed(1, StationHeader(1005, 7).bytes, QStringLiteral("h%1.cap").arg(i), Unsynced);
    EXPECT_FALSE(inspector.HourJson(QStringLiteral("h0.cap"), 0).contains(QStringLiteral("rtcm3")));
    EXPECT_FALSE(inspector.HourJson(QStringLiteral("h1.cap"), 0).contains(QStringLiteral("rtcm3")));
    EXPECT_EQ(RtcmFrames(inspector.HourJson(QStringLiteral("h2.cap"), 0)), 1);
    EXPECT_EQ(RtcmFrames(inspector.HourJson(QStringLiteral("h5.cap"), 0)), 1);
}

// A connection that ends inside a false start: the frames behind it still count, in their hour.
TEST(ContentInspector, AConnectionEndingInsideAFalseStartKeepsTheFramesBehindIt) {
    TContentInspector inspector;
    const QByteArray falseStart("\xD3\x03\xFF", 3);
    inspector.Feed(1, falseStart + StationHeader(1005, 7).bytes + Nmea("GPGGA,1").bytes, HourA, Unsynced);
    EXPECT_FALSE(inspector.HourJson(HourA, 0).contains(QStringLiteral("rtcm3")));
    inspector.EndConnection(1);
    const QJsonObject a = inspector.HourJson(HourA, 3600);
    EXPECT_EQ(RtcmFrames(a), 1);
    EXPECT_EQ(a[QStringLiteral("nmea")][QStringLiteral("sentences")].toInteger(), 1);
    EXPECT_EQ(a[QStringLiteral("unframed_bytes")].toInteger(), 3);
    EXPECT_EQ(inspector.Live(HourA, 0).protocols.at(TProtocol::Nmea).frames, 1);
}
