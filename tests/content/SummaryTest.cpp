/*
 * Feeds hand-built frames with chosen arrival times to a TContentSummary and checks the JSON it
 * gives for a number of covered seconds. Epochs are set in GPS time from HourStart: WeekMs turns
 * one into the time of week a frame carries, and After turns it into the UTC arrival from which
 * the week and the latency follow. The order of the Add calls matters, since it makes an epoch
 * late and can decide which satellite system supplies the epochs. ToJson comes last and is
 * compared key by key.
 */
#include "TContentSummary.h"

#include <QJsonArray>
#include <QStringList>
#include <gtest/gtest.h>

#include "FrameBuilder.h"

using namespace built;

namespace {
constexpr int Leap = 18;
const QDateTime GpsOrigin(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC);
// A Tuesday, 10:00 GPS time.
const QDateTime HourStart(QDate(2027, 1, 5), QTime(10, 0), Qt::UTC);

// GPS weeks start on Sunday at 00:00 and the origin is such a Sunday, so the remainder is the time
// of week. HourStart, Tuesday 10:00, is 58 hours in: 208,800,000 ms.
qint64 WeekMs(const QDateTime& gps) {
    return GpsOrigin.msecsTo(gps) % MsPerGpsWeek;
}

// Arrives latencyMs after the epoch, on a UTC clock Leap seconds behind GPS time.
TArrival After(const QDateTime& gps, qint64 latencyMs, bool synchronised = true) {
    // With a latency of 100 ms, the epoch 10:00:00.000 GPS arrives at 09:59:42.100 UTC. Leaving
    // out the leap seconds would add 18 s to each latency.
    return {DateTimeFromQt(gps.addMSecs(latencyMs - Leap * 1000)), Leap, synchronised};
}

// multiple set to true says that more messages of the same epoch follow.
TFrame GpsMsm(const QDateTime& gps, bool multiple = false, int number = 1077) {
    return Msm(number, 2003, quint32(WeekMs(gps)), multiple);
}

QStringList Keys(const QJsonObject& json) {
    QStringList keys = json.keys();
    keys.sort();
    return keys;
}

// Keep this list in alphabetical order: the test of the empty hour compares it directly with the
// sorted result of Keys.
const QStringList CommonKeys = {
    QStringLiteral("antenna"),           QStringLiteral("antenna_serial"),  QStringLiteral("arp_ecef_m"),
    QStringLiteral("arp_llh"),           QStringLiteral("completeness"),    QStringLiteral("epochs"),
    QStringLiteral("expected_epochs"),   QStringLiteral("first_epoch_gps"), QStringLiteral("interval_s"),
    QStringLiteral("last_epoch_gps"),    QStringLiteral("latency_s"),       QStringLiteral("receiver"),
    QStringLiteral("receiver_firmware"), QStringLiteral("receiver_serial"), QStringLiteral("station_ids"),
    QStringLiteral("unframed_bytes"),
};
} // namespace

TEST(ContentSummary, EmptyHourHasEveryKeyNullAndNoProtocol) {
    const QJsonObject json = TContentSummary().ToJson(3600);
    EXPECT_EQ(Keys(json), CommonKeys);
    // A missing key would give an undefined value, for which isNull() is false, so this also
    // proves that the key is there. The expected epochs are null despite the 3600 s covered,
    // because without epochs there is no interval to divide by.
    for (const char* key :
         {"arp_ecef_m", "arp_llh", "antenna", "antenna_serial", "receiver", "receiver_firmware", "receiver_serial",
          "first_epoch_gps", "last_epoch_gps", "interval_s", "expected_epochs", "completeness", "latency_s"})
        EXPECT_TRUE(json.value(QLatin1String(key)).isNull()) << key;
    // The default of -1 tells a missing key from a real zero.
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(-1), 0);
    EXPECT_EQ(json.value(QStringLiteral("unframed_bytes")).toInteger(-1), 0);
    EXPECT_EQ(json.value(QStringLiteral("station_ids")).toArray(), QJsonArray());
}

TEST(ContentSummary, CountsByProtocolAndTypeWithStationsArpAndDescriptors) {
    TContentSummary summary;
    const TArrival arrival = After(HourStart, 0);
    BitWriter arp;
    // Coordinates and antenna height are in units of 0.1 mm: 40755801234 becomes 4075580.1234 m
    // and the height 15000 becomes 1.5 m. The fields add up to 168 bits, a whole 21 bytes.
    arp.Put(1006, 12).Put(2003, 12).Put(20, 6).Put(0xF, 4).PutSigned(40755801234LL, 38).Put(0, 2);
    arp.PutSigned(9318541234LL, 38).Put(0, 2).PutSigned(48015681234LL, 38).Put(15000, 16);
    // Comes from station 17, unlike the other two messages, so that two station IDs are seen. It
    // alone carries an antenna serial and the receiver's texts.
    BitWriter receiver;
    receiver.Put(1033, 12).Put(17, 12).PutText("ANT-B  DOME").Put(0, 8).PutText("A123").PutText("RX-7");
    receiver.PutText("5.45").PutText("RS-9");
    BitWriter antenna;
    antenna.Put(1007, 12).Put(2003, 12).PutText("ANT-C").Put(1, 8);
    summary.Add(Rtcm(arp.bytes), arrival);
    summary.Add(Rtcm(receiver.bytes), arrival);
    summary.Add(Rtcm(antenna.bytes), arrival); // newer antenna, the receiver fields stay
    summary.Add(Rtcm(arp.bytes), arrival);
    summary.Add(Nmea("GNGGA,100000.00"), arrival);
    summary.Add(Nmea("GNGGA,100001.00"), arrival);
    summary.Add(Nmea("GNRMC,100001.00"), arrival);
    summary.AddBad(TProtocol::Rtcm3, 2);
    // No UBX frame is ever added, so this bad one alone has to bring the ubx object into the JSON,
    // with zero frames.
    summary.AddBad(TProtocol::Ubx, 1);
    summary.AddUnframedBytes(7);
    summary.AddUnframedBytes(5);

    const QJsonObject json = summary.ToJson(3600);
    QStringList expected =
        CommonKeys + QStringList{QStringLiteral("nmea"), QStringLiteral("rtcm3"), QStringLiteral("ubx")};
    expected.sort();
    EXPECT_EQ(Keys(json), expected);
    const QJsonObject rtcm = json.value(QStringLiteral("rtcm3")).toObject();
    // Two 1006, one 1033 and one 1007. The two bad ones are counted apart and not added here.
    EXPECT_EQ(rtcm.value(QStringLiteral("frames")).toInteger(), 4);
    EXPECT_EQ(rtcm.value(QStringLiteral("bad")).toInteger(), 2);
    EXPECT_EQ(rtcm.value(QStringLiteral("types")).toObject(),
              (QJsonObject{{QStringLiteral("1006"), 2}, {QStringLiteral("1033"), 1}, {QStringLiteral("1007"), 1}}));
    const QJsonObject nmea = json.value(QStringLiteral("nmea")).toObject();
    // NMEA names its count "sentences" where the other protocols have "frames".
    EXPECT_EQ(Keys(nmea), (QStringList{QStringLiteral("bad"), QStringLiteral("sentences"), QStringLiteral("types")}));
    EXPECT_EQ(nmea.value(QStringLiteral("sentences")).toInteger(), 3);
    EXPECT_EQ(nmea.value(QStringLiteral("types")).toObject(),
              (QJsonObject{{QStringLiteral("GNGGA"), 2}, {QStringLiteral("GNRMC"), 1}}));
    const QJsonObject ubx = json.value(QStringLiteral("ubx")).toObject();
    EXPECT_EQ(ubx.value(QStringLiteral("frames")).toInteger(-1), 0);
    EXPECT_EQ(ubx.value(QStringLiteral("bad")).toInteger(), 1);
    EXPECT_EQ(json.value(QStringLiteral("unframed_bytes")).toInteger(), 12);
    // In ascending order and without repeats, although 2003 arrived before 17.
    EXPECT_EQ(json.value(QStringLiteral("station_ids")).toArray(), (QJsonArray{17, 2003}));

    const QJsonArray ecef = json.value(QStringLiteral("arp_ecef_m")).toArray();
    ASSERT_EQ(ecef.size(), 3);
    EXPECT_DOUBLE_EQ(ecef[0].toDouble(), 4075580.1234);
    EXPECT_DOUBLE_EQ(ecef[1].toDouble(), 931854.1234);
    EXPECT_DOUBLE_EQ(ecef[2].toDouble(), 4801568.1234);
    // The expected values come from EcefToGeodetic itself, so the checks below pin the order of
    // the array (latitude, longitude, height) and not the accuracy of the conversion.
    const TGeodetic llh = EcefToGeodetic(ecef[0].toDouble(), ecef[1].toDouble(), ecef[2].toDouble());
    const QJsonArray llhJson = json.value(QStringLiteral("arp_llh")).toArray();
    ASSERT_EQ(llhJson.size(), 3);
    EXPECT_DOUBLE_EQ(llhJson[0].toDouble(), llh.latitudeDeg);
    EXPECT_DOUBLE_EQ(llhJson[1].toDouble(), llh.longitudeDeg);
    EXPECT_DOUBLE_EQ(llhJson[2].toDouble(), llh.heightM);
    // The antenna height has no key in the JSON, so it is read from the summary directly.
    ASSERT_TRUE(summary.LatestArp());
    EXPECT_EQ(summary.LatestArp()->antennaHeightM, 1.5);

    // The later 1007 replaces ANT-B from the 1033 but has no serial field, so A123 must stay.
    EXPECT_EQ(json.value(QStringLiteral("antenna")).toString(), QStringLiteral("ANT-C"));
    EXPECT_EQ(json.value(QStringLiteral("antenna_serial")).toString(), QStringLiteral("A123"));
    EXPECT_EQ(json.value(QStringLiteral("receiver")).toString(), QStringLiteral("RX-7"));
    EXPECT_EQ(json.value(QStringLiteral("receiver_firmware")).toString(), QStringLiteral("5.45"));
    EXPECT_EQ(json.value(QStringLiteral("receiver_serial")).toString(), QStringLiteral("RS-9"));
    // The times in the NMEA sentences do not count as epochs.
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(-1), 0);
}

TEST(ContentSummary, OneEpochOverSeveralMessagesCountsOnceAndGpsIsPreferred) {
    TContentSummary summary;
    // GLONASS is seen first, on its own half-second grid, then GPS takes over.
    summary.Add(Msm(1087, 2003, quint32((2U << 27) | (3 * 3600000 + 36000000 - Leap * 1000 - 500)), false),
                After(HourStart.addMSecs(-500), 10));
    // The 1087 above packs day 2, Tuesday, over a 27-bit time of day in Moscow time, three hours
    // ahead of UTC: 10:00:00 GPS less 0.5 s and 18 leap seconds is 12:59:41.5, or 46,781,500 ms.
    // While no GPS has been seen, GLONASS supplies the epochs.
    EXPECT_EQ(summary.EpochSystem(), TGnss::Glonass);
    for (int s = 0; s < 5; ++s) {
        const QDateTime epoch = HourStart.addSecs(s);
        summary.Add(GpsMsm(epoch, true, 1077), After(epoch, 100));
        summary.Add(GpsMsm(epoch, true, 1077), After(epoch, 120));
        // BeiDou time runs 14 s behind GPS time. The extra 500 ms puts these epochs between the
        // GPS ones, so counting them by mistake would raise the total above 5.
        summary.Add(Msm(1127, 2003, quint32(WeekMs(epoch.addSecs(-14).addMSecs(500))), true), After(epoch, 130));
        summary.Add(GpsMsm(epoch, false, 1074), After(epoch, 150));
    }
    const QJsonObject json = summary.ToJson(5);
    EXPECT_EQ(summary.EpochSystem(), TGnss::Gps);
    // Four messages a second make one epoch each second. The GLONASS epoch at 09:59:59.500 drops
    // out of the count and of the first epoch once GPS takes over.
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(), 5);
    EXPECT_EQ(json.value(QStringLiteral("first_epoch_gps")).toString(), QStringLiteral("2027-01-05T10:00:00.000"));
    EXPECT_EQ(json.value(QStringLiteral("last_epoch_gps")).toString(), QStringLiteral("2027-01-05T10:00:04.000"));
    EXPECT_EQ(json.value(QStringLiteral("interval_s")).toDouble(), 1.0);
    EXPECT_EQ(json.value(QStringLiteral("expected_epochs")).toInteger(), 5);
    EXPECT_EQ(json.value(QStringLiteral("completeness")).toDouble(), 1.0);
    EXPECT_EQ(json.value(QStringLiteral("station_ids")).toArray(), (QJsonArray{2003}));
}

// Epochs that come late, after a newer one, are counted once each like those in order, within the kept hour.
TEST(ContentSummary, LateEpochsCountOnceWithinTheKeptHour) {
    struct TCase {
        int second; // of the epoch, from HourStart
        qint64 epochs;
    };
    // Second 3610 moves the start of the kept hour to 10. Second 9 was never seen, but it is now
    // 3601 s behind and stays uncounted, while 11 and 12 are still known as repeats. Second 3609
    // comes after 3611 but is new and within the hour, so it counts, once.
    const TCase cases[] = {
        {10, 1},   {11, 2},   {13, 3}, {12, 4},            // one late
        {12, 4},   {11, 4},   {13, 4}, {5, 5},             // again, in order and late alike, then another late one
        {5, 5},    {3610, 6}, {9, 6},  {11, 6},   {12, 6}, // the hour moves on: what it leaves behind is not counted
        {3611, 7}, {11, 7},   {12, 7}, {3609, 8}, {3609, 8}, {3612, 9},
    };
    TContentSummary summary;
    for (const TCase& c : cases) {
        const QDateTime epoch = HourStart.addSecs(c.second);
        // Each arrival lies 100 ms after its own epoch, so it is the order of these calls alone
        // that makes an epoch late.
        summary.Add(GpsMsm(epoch), After(epoch, 100));
        EXPECT_EQ(summary.Epochs(), c.epochs) << c.second;
    }
    const QJsonObject json = summary.ToJson(3600);
    // The earliest epoch counted, not the first to arrive, which was second 10. It stays even
    // after the kept hour has moved past it.
    EXPECT_EQ(json.value(QStringLiteral("first_epoch_gps")).toString(), QStringLiteral("2027-01-05T10:00:05.000"));
    EXPECT_EQ(json.value(QStringLiteral("last_epoch_gps")).toString(), QStringLiteral("2027-01-05T11:00:12.000"));
}

TEST(ContentSummary, WithoutGpsTheFirstSystemSeenIsUsed) {
    TContentSummary summary;
    for (int s = 0; s < 3; ++s) {
        const QDateTime epoch = HourStart.addSecs(2 * s);
        summary.Add(Msm(1097, 1, quint32(WeekMs(epoch)), false), After(epoch, 50));
        // Shifted by 100 ms from the Galileo epochs, so BeiDou would show as extra epochs if it
        // were mixed in. Galileo was added first and keeps its place.
        summary.Add(Msm(1127, 1, quint32(WeekMs(epoch.addSecs(-14).addMSecs(100))), false), After(epoch, 60));
    }
    const QJsonObject json = summary.ToJson(6);
    EXPECT_EQ(summary.EpochSystem(), TGnss::Galileo);
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(), 3);
    EXPECT_EQ(json.value(QStringLiteral("first_epoch_gps")).toString(), QStringLiteral("2027-01-05T10:00:00.000"));
    EXPECT_EQ(json.value(QStringLiteral("interval_s")).toDouble(), 2.0);
}

TEST(ContentSummary, IntervalExpectedAndCompletenessOfAStreamWithAGap) {
    struct Case {
        int stepS;
        double coveredS;
        // The covered time divided by the step, to a whole number: 31.6 s at 1 s gives 32, and
        // 3600 s at 5 s gives 720.
        qint64 expected;
        // The 25 epochs over the expected ones, held at 1: in 20 s at 1 s, 25 of 20 still gives
        // 1.0.
        double completeness;
    };
    // 10 epochs, a gap, then 15 more: 25 epochs at the step.
    const Case cases[] = {
        {1, 3600, 3600, 25.0 / 3600}, {1, 30, 30, 25.0 / 30},     {1, 20, 20, 1.0},
        {1, 31.6, 32, 25.0 / 32},     {5, 3600, 720, 25.0 / 720}, {30, 3600, 120, 25.0 / 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stepS) + " s over " + std::to_string(c.coveredS));
        TContentSummary summary;
        for (int i = 0; i < 30; ++i) {
            // Leaves one difference of six steps, from epoch 9 to 15, among 24. The interval must
            // still be the plain step, so a mean over the whole span would fail.
            if (i >= 10 && i < 15)
                continue;
            const QDateTime epoch = HourStart.addSecs(qint64(i) * c.stepS);
            summary.Add(GpsMsm(epoch), After(epoch, 200));
        }
        const QJsonObject json = summary.ToJson(c.coveredS);
        EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(), 25);
        EXPECT_EQ(json.value(QStringLiteral("interval_s")).toDouble(), double(c.stepS));
        EXPECT_EQ(json.value(QStringLiteral("expected_epochs")).toInteger(), c.expected);
        EXPECT_DOUBLE_EQ(json.value(QStringLiteral("completeness")).toDouble(), c.completeness);
    }
    // One epoch has no neighbour to take an interval from, so the interval and the two values that
    // depend on it are null.
    TContentSummary single;
    single.Add(GpsMsm(HourStart), After(HourStart, 200));
    const QJsonObject json = single.ToJson(3600);
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(), 1);
    EXPECT_TRUE(json.value(QStringLiteral("interval_s")).isNull());
    EXPECT_TRUE(json.value(QStringLiteral("expected_epochs")).isNull());
    EXPECT_TRUE(json.value(QStringLiteral("completeness")).isNull());
}

TEST(ContentSummary, EpochsKeepTheirWeekAcrossTheWeekBoundary) {
    TContentSummary summary;
    // The epoch one second before this midnight carries a time of week of 604,799,000 ms but
    // arrives at 00:00:00.500 GPS time, in the next week. Taking the week of its arrival would put
    // it almost seven days ahead, on 2027-01-16.
    const QDateTime sunday(QDate(2027, 1, 10), QTime(0, 0), Qt::UTC);
    summary.Add(GpsMsm(sunday.addSecs(-1)), After(sunday.addSecs(-1), 1500)); // arrives in the new week
    summary.Add(GpsMsm(sunday), After(sunday, 500));
    summary.Add(GpsMsm(sunday.addSecs(1)), After(sunday.addSecs(1), 500));
    const QJsonObject json = summary.ToJson(3);
    EXPECT_EQ(json.value(QStringLiteral("first_epoch_gps")).toString(), QStringLiteral("2027-01-09T23:59:59.000"));
    EXPECT_EQ(json.value(QStringLiteral("last_epoch_gps")).toString(), QStringLiteral("2027-01-10T00:00:01.000"));
    EXPECT_EQ(json.value(QStringLiteral("interval_s")).toDouble(), 1.0);
    // The largest latency belongs to the epoch that crosses the boundary, so it also shows that
    // the right week was chosen.
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("latency_s")).toObject().value(QStringLiteral("max")).toDouble(), 1.5);
}

TEST(ContentSummary, LatencyOnlyWhileTheClockIsSynchronised) {
    TContentSummary summary;
    // The first messages give latencies of 50, 100 and so on to 1000 ms. The 1074 of each epoch
    // comes 5 s later and must not change them, since an epoch's latency is taken from its first
    // message.
    for (int i = 1; i <= 20; ++i) {
        const QDateTime epoch = HourStart.addSecs(i);
        summary.Add(GpsMsm(epoch, true), After(epoch, 50 * i));
        summary.Add(GpsMsm(epoch, false, 1074), After(epoch, 50 * i + 5000)); // the same epoch, later
    }
    // These would raise the maximum to 9 s if the state of the clock were ignored.
    for (int i = 21; i <= 25; ++i) {
        const QDateTime epoch = HourStart.addSecs(i);
        summary.Add(GpsMsm(epoch), After(epoch, 9000, false));
    }
    const QJsonObject latency = summary.ToJson(3600).value(QStringLiteral("latency_s")).toObject();
    EXPECT_EQ(Keys(latency), (QStringList{QStringLiteral("max"), QStringLiteral("p50"), QStringLiteral("p95")}));
    // Of the 20 sorted latencies, the 10th is 0.50 s and the 19th is 0.95 s.
    EXPECT_NEAR(latency.value(QStringLiteral("p50")).toDouble(), 0.50, 1e-4);
    EXPECT_NEAR(latency.value(QStringLiteral("p95")).toDouble(), 0.95, 1e-4);
    EXPECT_NEAR(latency.value(QStringLiteral("max")).toDouble(), 1.00, 1e-4);

    TContentSummary unsynchronised;
    for (int i = 0; i < 5; ++i) {
        const QDateTime epoch = HourStart.addSecs(i);
        unsynchronised.Add(GpsMsm(epoch), After(epoch, 300, false));
    }
    const QJsonObject json = unsynchronised.ToJson(3600);
    // An unsynchronised clock withholds the latency only; the epochs still count.
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(), 5);
    EXPECT_TRUE(json.value(QStringLiteral("latency_s")).isNull());
}

TEST(ContentSummary, LongFastStreamKeepsCountsExactWithBoundedSamples) {
    TContentSummary summary;
    const int epochs = 2 * 3600 * 5; // two hours at 5 Hz
    for (int i = 0; i < epochs; ++i) {
        const QDateTime epoch = HourStart.addMSecs(qint64(i) * 200);
        // A single slow epoch near the start, 4 s against 0.3 s, must still be in the maximum at
        // the end, however few samples are kept for the percentiles.
        summary.Add(GpsMsm(epoch), After(epoch, i == 7 ? 4000 : 300));
    }
    // A repeat of an epoch an hour and more old is not counted again.
    summary.Add(GpsMsm(HourStart.addSecs(1)), After(HourStart.addSecs(7200), 0));
    const QJsonObject json = summary.ToJson(7200);
    EXPECT_EQ(json.value(QStringLiteral("epochs")).toInteger(), epochs);
    EXPECT_EQ(json.value(QStringLiteral("interval_s")).toDouble(), 0.2);
    // 7200 s at 0.2 s. The last epoch is number 35,999 from zero, at 7199.8 s, hence 11:59:59.800
    // below.
    EXPECT_EQ(json.value(QStringLiteral("expected_epochs")).toInteger(), 36000);
    EXPECT_EQ(json.value(QStringLiteral("first_epoch_gps")).toString(), QStringLiteral("2027-01-05T10:00:00.000"));
    EXPECT_EQ(json.value(QStringLiteral("last_epoch_gps")).toString(), QStringLiteral("2027-01-05T11:59:59.800"));
    const QJsonObject latency = json.value(QStringLiteral("latency_s")).toObject();
    EXPECT_NEAR(latency.value(QStringLiteral("p50")).toDouble(), 0.3, 1e-4);
    EXPECT_NEAR(latency.value(QStringLiteral("p95")).toDouble(), 0.3, 1e-4);
    // The old repeat arrives 7199 s after its epoch, so a maximum of 4 s also shows that it added
    // no latency.
    EXPECT_NEAR(latency.value(QStringLiteral("max")).toDouble(), 4.0, 1e-4);
}
