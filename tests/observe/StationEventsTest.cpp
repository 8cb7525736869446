/*
 * Drives a TStationEvents through its ticks, byte times, frame counts, station identities and hour
 * contents, and checks what comes out: log lines, the environment given to the event command, and
 * the status snapshot. Tick carries the settings that later calls go by, so each test ticks before
 * it hands over data. Time comes from a clock the tests move by hand, and the kernel's clock state
 * and the free space are fixture fields read through callbacks. The commands are real processes
 * that write a file per kind of event, which is the only real waiting. Log lines begin with "?"
 * for trouble and with a blank for its end.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "GpsHour.h"
#include "TStationEvents.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"
#include "support/TestClock.h"

namespace {
constexpr qint64 MiB = TFreeSpaceRule::MiB;

class StationEvents : public ::testing::Test {
protected:
    // The callbacks read the fixture's fields at each call, so a test changes `kernel` or
    // `freeBytes` and the next look sees the new value.
    StationEvents()
        : events(TStationEvents::TEnvironment{{},
                                              [this] {
                                                  TClockReading r;
                                                  r.state = kernel;
                                                  // The two errors reappear in the expected log lines
                                                  // as 0.004 s and 16.000 s.
                                                  r.maxErrorSeconds =
                                                      kernel == TClockReading::TState::Synced ? 0.004 : 16;
                                                  return r;
                                              },
                                              [this](const QString& folder) {
                                                  folders << folder;
                                                  return freeBytes;
                                              }}) {}

    // The commands end by themselves before the next test.
    void TearDown() override {
        // A command writes into `dir`, which is deleted together with the fixture, so none may
        // still be running then.
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.Runner().RunningCount() == 0; }, 20000));
    }

    // The settings of a plain station: an outage after 30 seconds and a floor of 1,000 MiB. The
    // fixture starts with 5,000 MiB free and a synchronised clock, so neither raises an event
    // unless a test changes it.
    TEventInputs Inputs(bool capturing = true) const {
        TEventInputs in;
        in.site = QStringLiteral("kx9_");
        in.capturing = capturing;
        in.outageAfterSeconds = 30;
        in.minFreeBytes = 1000 * MiB;
        // With its closing slash, as the expected log lines show it.
        in.folder = dir.path() + QStringLiteral("/");
        // Each event leaves its environment in a file named after its kind.
        in.command =
            QStringLiteral("env | grep ^VANTREL_ | sort > \"") + dir.path() + QStringLiteral("/$VANTREL_EVENT.env\"");
        return in;
    }
    // Settings for the tests of the stream's content. An outage threshold of 0 looks for no
    // outages, so a test can move the clock far ahead without adding outage events.
    TEventInputs ContentInputs(bool capturing = true, bool contentEnabled = true) const {
        TEventInputs in = Inputs(capturing);
        in.outageAfterSeconds = 0;
        in.contentEnabled = contentEnabled;
        in.corruptedAfterSeconds = 60;
        in.arpToleranceM = 1;
        return in;
    }
    // Gives the environment that the last command for this kind of event saw, or nothing if no
    // file comes in 20 seconds. A later event of the same kind overwrites the file. The lines are
    // sorted, so they compare as one text in the order DETAIL, EVENT, SITE, TIME.
    QByteArray EventFile(const QString& kind) {
        const QString path = dir.filePath(kind + QStringLiteral(".env"));
        // The shell creates the file before the pipeline has written to it. Waiting until no
        // command runs as well keeps a half-written file from being read.
        if (!QTest::qWaitFor([&] { return QFile::exists(path) && events.Runner().RunningCount() == 0; }, 20000))
            return QByteArray();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Starts from a default snapshot, so it shows just what the events add to it.
    TStationSnapshot Snapshot() const {
        TStationSnapshot s;
        events.AddTo(s);
        return s;
    }

    QTemporaryDir dir;
    RecordingLog log;
    // The times in the expected texts count from this noon.
    TestClock clock{Utc(2026, 3, 1, 12, 0, 0)};
    TClockReading::TState kernel = TClockReading::TState::Synced;
    qint64 freeBytes = 5000 * MiB;
    QStringList folders;
    // Declared last, so it is built after the fields its callbacks use and destroyed before them.
    TStationEvents events;
};
} // namespace

TEST_F(StationEvents, AnOutageIsLoggedAndHandedToTheCommandFromItsBeginToItsEnd) {
    events.Tick(Inputs());
    clock.Advance(5);
    events.Data(TickNow()); // the last byte: 12:00:05
    // 29 seconds after the byte, one short of the threshold.
    clock.Advance(29);
    events.Tick(Inputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Outage")), QStringList());
    // Makes 30.5 seconds. The line reports the silence as it is at this tick, not the threshold of
    // 30.
    clock.Advance(1.5);
    events.Tick(Inputs());
    EXPECT_EQ(
        log.Matching(QStringLiteral("?Begin_Outage")),
        QStringList(QStringLiteral("?Begin_Outage: no data for 30.5 seconds; last byte at 2026-03-01T12:00:05.000Z")));
    // VANTREL_TIME is when the event was raised, 12:00:35.5, while the detail names the last byte,
    // 30.5 seconds earlier.
    EXPECT_EQ(EventFile(QStringLiteral("begin_outage")),
              "VANTREL_DETAIL=no data for 30.5 seconds; last byte at 2026-03-01T12:00:05.000Z\n"
              "VANTREL_EVENT=begin_outage\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:35.500Z\n");
    TStationSnapshot s = Snapshot();
    EXPECT_TRUE(s.inOutage);
    EXPECT_EQ(s.outages, 1);
    // An outage still going on counts up to now.
    EXPECT_DOUBLE_EQ(s.outageSeconds, 30.5);

    // A clock stepped during the outage moves neither its start nor its length.
    clock.StepWall(-2);
    clock.Advance(10);
    // The byte itself ends the outage, without waiting for a tick. Its length is 30.5 + 10 = 40.5
    // seconds, whatever the wall clock did.
    events.Data(TickNow());
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Outage")),
              QStringList(QStringLiteral(" End_Outage: data again after 40.5 seconds without data, since "
                                         "2026-03-01T12:00:05.000Z")));
    // The event's own time does follow the stepped clock: 12:00:35.5 less 2 and plus 10 seconds is
    // 12:00:43.5.
    EXPECT_EQ(EventFile(QStringLiteral("end_outage")),
              "VANTREL_DETAIL=data again after 40.5 seconds without data, since 2026-03-01T12:00:05.000Z\n"
              "VANTREL_EVENT=end_outage\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:43.500Z\n");
    // A finished outage must not grow, so the sum is still 40.5 after another 100 seconds.
    clock.Advance(100);
    s = Snapshot();
    EXPECT_FALSE(s.inOutage);
    EXPECT_EQ(s.outages, 1);
    EXPECT_DOUBLE_EQ(s.outageSeconds, 40.5);
}

TEST_F(StationEvents, SwitchingCaptureOffEndsAnOutageAndAStationOffHasNone) {
    events.Tick(Inputs());
    // No byte has come at all, so the silence counts from the first tick that saw capture on, and
    // the line says so.
    clock.Advance(31);
    events.Tick(Inputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Outage")),
              QStringList(QStringLiteral("?Begin_Outage: no data for 31.0 seconds; no byte since capture started at "
                                         "2026-03-01T12:00:00.000Z")));
    clock.Advance(4);
    // A tick with capture off ends the outage at 31 + 4 = 35 seconds and gives the reason.
    events.Tick(Inputs(false));
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Outage")),
              QStringList(QStringLiteral(" End_Outage: capture switched off after 35.0 seconds without data, since "
                                         "2026-03-01T12:00:00.000Z")));
    // An hour of silence, far over the threshold, but the station is off.
    clock.Advance(3600);
    events.Tick(Inputs(false));
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Outage")).size(), 1);
    EXPECT_FALSE(Snapshot().inOutage);
}

TEST_F(StationEvents, LowFreeSpaceIsSaidOnceAndCheckedAtMostEveryMinute) {
    // Low from the beginning, so the very first tick has to find it.
    freeBytes = 900 * MiB;
    events.Tick(Inputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Free space")),
              QStringList(QStringLiteral("?Free space low: 900 MiB free in ") + dir.path() +
                          QStringLiteral("/, under the floor of 1,000 MiB (--min-free-mb)")));
    EXPECT_EQ(Snapshot().freeBytes, 900 * MiB);
    const QByteArray env = EventFile(QStringLiteral("disk_low"));
    // Only the beginning is compared, because the detail goes on with the name of the temporary
    // folder.
    EXPECT_TRUE(env.startsWith("VANTREL_DETAIL=900 MiB free in ")) << env.toStdString();
    EXPECT_TRUE(env.contains("VANTREL_EVENT=disk_low\n")) << env.toStdString();

    freeBytes = 2000 * MiB;
    clock.Advance(30);
    events.Tick(Inputs()); // within the minute: not looked at
    EXPECT_EQ(Snapshot().freeBytes, 900 * MiB);
    // Exactly 60 seconds after the first look, and that is enough for the next one.
    clock.Advance(30);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().freeBytes, 2000 * MiB);
    // Being just above the floor would not do: the way back has a margin on top, so a value
    // wavering around the floor does not log at each look.
    EXPECT_EQ(log.Matching(QStringLiteral(" Free space back")),
              QStringList(QStringLiteral(" Free space back: 2,000 MiB free in ") + dir.path() +
                          QStringLiteral("/, over the floor of 1,000 MiB and its margin")));
    EXPECT_EQ(folders.first(), dir.path() + QStringLiteral("/"));
}

TEST_F(StationEvents, TheClockIsWarnedOfOnceAndShownAsTheKernelSaysIt) {
    kernel = TClockReading::TState::Unsynced;
    int shown = 0;
    events.ClockChanged = [&] { ++shown; };
    // -1 stands for unknown, here because nothing has been read before the first tick. 0 is not
    // synchronised and 1 is synchronised.
    EXPECT_EQ(Snapshot().clockSynced, -1);
    events.Tick(Inputs());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(log.Matching(QStringLiteral("?Clock")),
              QStringList(QStringLiteral("?Clock: the system clock is not synchronised; the kernel's maximum error is "
                                         "16.000 s; capture files are named from this clock")));
    EXPECT_EQ(Snapshot().clockSynced, 0);
    EXPECT_DOUBLE_EQ(Snapshot().clockMaxErrorSeconds, 16);
    EXPECT_TRUE(EventFile(QStringLiteral("clock_unsynced")).contains("VANTREL_EVENT=clock_unsynced\n"));

    kernel = TClockReading::TState::Synced;
    // One second short of the 600 between two readings, so the snapshot still shows the old state
    // although the kernel has changed.
    clock.Advance(599);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().clockSynced, 0);
    clock.Advance(1);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().clockSynced, 1);
    // Two readings so far, each with a new state, and one call for each.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(log.Matching(QStringLiteral(" Clock")),
              QStringList(QStringLiteral(" Clock: the system clock is synchronised again; the kernel's maximum error "
                                         "is 0.004 s")));
    EXPECT_TRUE(EventFile(QStringLiteral("clock_synced")).contains("VANTREL_EVENT=clock_synced\n"));

    // A state that cannot be read goes back to -1 and is warned of, rather than being shown as the
    // last one known.
    kernel = TClockReading::TState::Unknown;
    clock.Advance(600);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().clockSynced, -1);
    EXPECT_EQ(log.Matching(QStringLiteral("?The clock's synchronisation state cannot be read")).size(), 1);
}

TEST_F(StationEvents, OnlyAHookGivenUpIsAnEventButEveryFailedRunCounts) {
    events.Tick(Inputs());
    // Another try will follow, so this one adds to the count and raises no event.
    events.HookFailed(QStringLiteral("?Hook for a.cap exited with code 1; attempt 1 failed, next try in 1 minute"),
                      false);
    events.HookFailed(QStringLiteral("?Hook for a.cap exited with code 1; given up after 9 failed attempts"), true);
    EXPECT_EQ(Snapshot().hookFailures, 2);
    // The detail is the log line without its leading "?".
    EXPECT_EQ(EventFile(QStringLiteral("hook_failed")),
              "VANTREL_DETAIL=Hook for a.cap exited with code 1; given up after 9 failed attempts\n"
              "VANTREL_EVENT=hook_failed\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:00.000Z\n");
}

TEST_F(StationEvents, ACorruptedStreamIsLoggedAndHandedToTheCommandFromItsBeginToItsEnd) {
    events.Tick(ContentInputs());
    // The arguments are the bytes, the valid frames among them and the time. These 500 bytes hold
    // frames, so they set the starting point and are not counted as corrupted.
    events.ContentData(500, 2, TickNow()); // the last valid frame: 12:00:00
    // Three pieces 20 seconds apart, 1,024 + 1,024 + 2,048 = 4,096 bytes. The third comes at the
    // threshold of 60 seconds and begins the corruption by itself, without a tick.
    for (int i = 1; i <= 3; ++i) {
        clock.Advance(20);
        events.ContentData(1024 * (i == 3 ? 2 : 1), 0, TickNow());
    }
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Corrupted")),
              QStringList(QStringLiteral("?Begin_Corrupted: 4,096 bytes without a valid frame for 60.0 seconds")));
    EXPECT_EQ(EventFile(QStringLiteral("begin_corrupted")),
              "VANTREL_DETAIL=4,096 bytes without a valid frame for 60.0 seconds\n"
              "VANTREL_EVENT=begin_corrupted\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:01:00.000Z\n");
    TStationSnapshot s = Snapshot();
    EXPECT_TRUE(s.inCorruption);
    EXPECT_EQ(s.corruptions, 1);

    // 100 more bytes while it goes on. They add to the count, but neither they nor the tick may
    // begin it again.
    clock.Advance(1);
    events.ContentData(100, 0, TickNow());
    events.Tick(ContentInputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Corrupted")).size(), 1) << "begun once";

    // A clock stepped meanwhile moves neither its start nor its length.
    clock.StepWall(-2);
    clock.Advance(14);
    // 60 + 1 + 14 = 75 seconds since the last frame. The bytes are 4,096 + 100 = 4,196: the 1,000
    // that arrive with the valid frame are not counted.
    events.ContentData(1000, 1, TickNow());
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Corrupted")),
              QStringList(QStringLiteral(" End_Corrupted: a valid frame again after 75.0 seconds and 4,196 bytes "
                                         "without one, since 2026-03-01T12:00:00.000Z")));
    // Raised by the stepped wall clock: 12:01:01 less 2 and plus 14 seconds is 12:01:13.
    EXPECT_EQ(EventFile(QStringLiteral("end_corrupted")),
              "VANTREL_DETAIL=a valid frame again after 75.0 seconds and 4,196 bytes without one, since "
              "2026-03-01T12:00:00.000Z\n"
              "VANTREL_EVENT=end_corrupted\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:01:13.000Z\n");
    s = Snapshot();
    EXPECT_FALSE(s.inCorruption);
    EXPECT_EQ(s.corruptions, 1);
}

TEST_F(StationEvents, CorruptionIsLookedForOnlyWhileCapturingWithInspectionOn) {
    // Bytes that stop after the last frame: the status tick finds it.
    events.Tick(ContentInputs());
    events.ContentData(500, 1, TickNow());
    clock.Advance(1);
    events.ContentData(7, 0, TickNow());
    // 60 seconds since the last frame but 59 since the first byte without one. The time counts
    // from the frame.
    clock.Advance(59);
    events.Tick(ContentInputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Corrupted")),
              QStringList(QStringLiteral("?Begin_Corrupted: 7 bytes without a valid frame for 60.0 seconds")));

    clock.Advance(5);
    // Inspection goes off while capture stays on, which ends the corruption with its own reason at
    // 60 + 5 = 65 seconds.
    events.Tick(ContentInputs(true, false));
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Corrupted")),
              QStringList(QStringLiteral(" End_Corrupted: inspection switched off after 65.0 seconds and 7 bytes "
                                         "without one, since 2026-03-01T12:00:00.000Z")));
    EXPECT_FALSE(Snapshot().inCorruption);

    // Inspection off: what the station hands over means nothing.
    events.ContentData(500, 1, TickNow());
    // Far beyond the threshold, so this would begin a corruption if inspection were on.
    clock.Advance(100);
    events.ContentData(500, 0, TickNow());
    events.Tick(ContentInputs(true, false));
    // Capture off: the same.
    events.Tick(ContentInputs(false));
    events.ContentData(500, 1, TickNow());
    clock.Advance(100);
    events.ContentData(500, 0, TickNow());
    events.Tick(ContentInputs(false));
    // Back on, the frame seen while off does not count: a stream must frame again before it can be corrupted.
    events.Tick(ContentInputs());
    // 100 seconds and 500 bytes without a frame, and still no event, as no frame has been seen
    // since inspection came back.
    clock.Advance(100);
    events.ContentData(500, 0, TickNow());
    events.Tick(ContentInputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Corrupted")).size(), 1);
    EXPECT_EQ(Snapshot().corruptions, 1);

    // The first frame since then arms the rule again, at 12:06:05 after the 365 seconds the test
    // has advanced.
    events.ContentData(10, 1, TickNow());
    clock.Advance(60);
    events.ContentData(10, 0, TickNow());
    // Exactly 60 seconds after that frame, so the second corruption begins with these bytes.
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Corrupted")).size(), 2);
    clock.Advance(1);
    events.Tick(ContentInputs(false));
    // The last line is taken because the first end, by switching inspection off, is also in the
    // log. The 10 bytes are those that came without a frame.
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Corrupted")).last().toStdString(),
              " End_Corrupted: capture switched off after 61.0 seconds and 10 bytes without one, since "
              "2026-03-01T12:06:05.000Z");
}

namespace {
// A station with every field compared below filled in, used as what was known before. The blanks
// inside the antenna's name are part of it and show in the log.
TStationIdentity Known() {
    TStationIdentity id;
    id.stationId = 610;
    id.arp = TAntennaReferencePoint{4027881.5, 307045.5, 4919474.5, 0.5};
    id.antenna = QStringLiteral("LEIAR25.R4      LEIT");
    id.antennaSerial = QStringLiteral("725123");
    id.receiver = QStringLiteral("SEPT POLARX5");
    id.receiverFirmware = QStringLiteral("5.4.0");
    id.receiverSerial = QStringLiteral("3047012");
    return id;
}

// An identity that says nothing but its position, shifted from the known one, so no other field
// can add a change.
TStationIdentity Moved(double dx, double dy, double dz) {
    TStationIdentity id;
    id.arp = Known().arp;
    id.arp->x += dx;
    id.arp->y += dy;
    id.arp->z += dz;
    return id;
}
} // namespace

TEST_F(StationEvents, AStationThatSaysOtherwiseThanBeforeIsAChangeOfEachField) {
    events.Tick(ContentInputs());
    TStationIdentity said;
    said.stationId = 611;
    // StationSaid compares what the stream says with what was known, reports the differences and
    // returns the two merged. The caller has to keep the result and pass it to the next call, or
    // the same change would be found again.
    TStationIdentity kept = events.StationSaid(said, Known());
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")),
              QStringList(QStringLiteral("?Station changed: station ID 611, was 610")));
    EXPECT_EQ(EventFile(QStringLiteral("station_changed")), "VANTREL_DETAIL=station ID 611, was 610\n"
                                                            "VANTREL_EVENT=station_changed\n"
                                                            "VANTREL_SITE=kx9_\n"
                                                            "VANTREL_TIME=2026-03-01T12:00:00.000Z\n");
    EXPECT_EQ(kept.stationId, 611);
    EXPECT_EQ(kept.receiver, Known().receiver) << "what the stream did not say is kept";
    EXPECT_EQ(kept.arp->antennaHeightM, 0.5);

    // Said again against what was kept: no change any more.
    kept = events.StationSaid(said, kept);
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")).size(), 1);

    // Lets the quiet time after the first change pass. Otherwise the changes below would be
    // counted and held back instead of logged at once.
    clock.Advance(TStationEvents::StationChangeQuietSeconds);
    said = TStationIdentity{};
    said.antenna = QStringLiteral("TRM59800.00     SCIS");
    said.antennaSerial = QString(); // blank says nothing
    // The same as before, so it adds no line.
    said.receiver = QStringLiteral("SEPT POLARX5");
    said.receiverFirmware = QStringLiteral("5.5.0");
    said.receiverSerial = QStringLiteral("3047013");
    said.arp = Known().arp;
    // The position is taken over whole, not field by field: the missing height replaces the known
    // 0.5. Since the point has not moved, that is not logged as a change.
    said.arp->antennaHeightM = std::nullopt;
    kept = events.StationSaid(said, kept);
    // One line for each field that differs. The quiet time does not hold back the others of the
    // same call.
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")),
              QStringList({QStringLiteral("?Station changed: station ID 611, was 610"),
                           QStringLiteral("?Station changed: antenna \"TRM59800.00     SCIS\", was \"LEIAR25.R4      "
                                          "LEIT\""),
                           QStringLiteral("?Station changed: receiver firmware \"5.5.0\", was \"5.4.0\""),
                           QStringLiteral("?Station changed: receiver serial \"3047013\", was \"3047012\"")}));
    EXPECT_EQ(kept.antenna, said.antenna);
    EXPECT_EQ(kept.antennaSerial, Known().antennaSerial);
    EXPECT_EQ(kept.receiverSerial, said.receiverSerial);
    EXPECT_EQ(kept.stationId, 611);
    EXPECT_EQ(kept.arp->antennaHeightM, std::nullopt) << "the ARP as said";
}

TEST_F(StationEvents, AFieldFirstSeenIsNoChangeAndNothingIsLookedAtWithInspectionOff) {
    events.Tick(ContentInputs());
    // With nothing known before there is nothing to differ from. The fields are just taken over.
    const TStationIdentity kept = events.StationSaid(Known(), TStationIdentity{});
    TStationIdentity blanks;
    blanks.antenna = QString();
    blanks.receiver = QString();
    // A blank known value counts as not seen, the same as none.
    const TStationIdentity keptOverBlanks = events.StationSaid(Known(), blanks);
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")), QStringList());
    EXPECT_EQ(kept.stationId, 610);
    EXPECT_EQ(kept.receiverSerial, Known().receiverSerial);
    EXPECT_EQ(keptOverBlanks.antenna, Known().antenna);

    events.Tick(ContentInputs(true, false));
    TStationIdentity said;
    said.stationId = 1;
    // With inspection off the known identity comes back as it was.
    const TStationIdentity off = events.StationSaid(said, Known());
    EXPECT_EQ(off.stationId, 610) << "nothing merged while inspection is off";
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")), QStringList());
}

TEST_F(StationEvents, TheArpChangesOnlyWhenItMovesBeyondTheToleranceInThreeDimensions) {
    struct Case {
        const char* name;
        double tolerance, dx, dy, dz;
        const char* line; // nullptr: no change
    };
    // A move has to be greater than the tolerance, measured as a straight line: (2, -3, 6) is
    // exactly 7 and no change at 7, while (4, 4, -4) is 6.928 and a change at 6. The coordinates
    // end in .5 and the boundary moves are whole metres, both exact in a double, so rounding
    // cannot tip these cases.
    const Case cases[] = {
        {"not moved", 1, 0, 0, 0, nullptr},
        {"by the tolerance exactly, on one axis", 1, 0, 0, -1, nullptr},
        {"just beyond it", 1, 0, 0, 1.0001,
         "?Station changed: ARP moved 1.000 m, now at X 4027881.5000 m, Y 307045.5000 m, Z 4919475.5001 m (ECEF)"},
        {"by the tolerance exactly, in space", 7, 2, -3, 6, nullptr},
        {"within it on each axis, beyond it in space", 6, 4, 4, -4,
         "?Station changed: ARP moved 6.928 m, now at X 4027885.5000 m, Y 307049.5000 m, Z 4919470.5000 m (ECEF)"},
        {"a tolerance of 0: any move", 0, 0.001, 0, 0,
         "?Station changed: ARP moved 0.001 m, now at X 4027881.5010 m, Y 307045.5000 m, Z 4919474.5000 m (ECEF)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes each case past the quiet time of the one before, so its line is logged at once.
        clock.Advance(TStationEvents::StationChangeQuietSeconds);
        log.Lines.clear();
        TEventInputs in = ContentInputs();
        // No command, so the cases start no processes.
        in.command.clear();
        in.arpToleranceM = c.tolerance;
        events.Tick(in);
        const TStationIdentity said = Moved(c.dx, c.dy, c.dz);
        // Measured from the known position each time, so the moves of the cases do not add up.
        const TStationIdentity kept = events.StationSaid(said, Known());
        EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")),
                  c.line ? QStringList(QString::fromUtf8(c.line)) : QStringList());
        // The position as said is kept even when the move stays within the tolerance.
        EXPECT_EQ(kept.arp->x, said.arp->x);
        EXPECT_EQ(kept.arp->z, said.arp->z);
    }
}

TEST_F(StationEvents, AnHourWithoutAnExpectedTypeNamesTheMissingOnesInTheListsOrder) {
    // An hour's counts by protocol and type. 1230 is listed with a count of 0, which has to be
    // treated like a type that is not there.
    const QJsonObject content =
        QJsonDocument::fromJson(R"({"rtcm3": {"frames": 7, "bad": 0, "types": {"1005": 1, "1077": 3600, "1230": 0}},
                                    "ubx": {"frames": 3, "bad": 0, "types": {"02-15": 2, "01-07": 1, "0A-3B": 4}},
                                    "nmea": {"sentences": 1, "bad": 0, "types": {"GNGGA": 1}}})")
            .object();
    const QJsonObject noRtcm =
        QJsonDocument::fromJson(R"({"nmea": {"sentences": 1, "bad": 0, "types": {"GNGGA": 1}}})").object();
    struct Case {
        const char* name;
        QStringList expect;
        QJsonObject content;
        const char* missing; // nullptr: no event
    };
    // UBX types match in either case, so 0a-3b finds 0A-3B, and 0A-04 in two spellings is named
    // once. NMEA names match exactly, so gngga is missing beside GNGGA. Blanks around an entry are
    // ignored, an empty entry is skipped and a repeated one is named once.
    const Case cases[] = {
        {"all there", {"1077", "1005", "02-15", "GNGGA"}, content, nullptr},
        {"none expected", {}, content, nullptr},
        {"missing ones in the list's order, a count of 0 among them",
         {"1230", "1077", "1033", "1005"},
         content,
         "1230, 1033"},
        {"UBX by class and id in either case", {"02-15", "0a-3b", "0A-04", "0a-04"}, content, "0A-04"},
        {"NMEA by its name as sent", {"GNGGA", "GPGGA", "gngga"}, content, "GPGGA, gngga"},
        {"a protocol absent from the hour", {"1005", "GNGGA", "02-13"}, noRtcm, "1005, 02-13"},
        {"blanks and repeats in the list", {" 1005 ", "", "1019", "1019"}, content, "1019"},
    };
    // The hour is given by its GPS date and time, which the log line repeats unchanged. It has
    // nothing to do with the test clock, which stands in 2026.
    const qint64 hour = GpsHourIndex(DateTimeFromQt(QDateTime(QDate(2027, 1, 3), QTime(2, 0), Qt::UTC)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Lines.clear();
        TEventInputs in = ContentInputs();
        in.command.clear();
        in.expectTypes = c.expect;
        // The list of expected types reaches the events with the tick, so this must come before
        // the hour's content.
        events.Tick(in);
        events.HourContent(hour, c.content);
        EXPECT_EQ(log.Matching(QStringLiteral("?Types missing")),
                  c.missing ? QStringList(QStringLiteral("?Types missing in the hour 2027-01-03T02:00 GPS: ") +
                                          QString::fromUtf8(c.missing))
                            : QStringList());
    }

    // Once more with a command, to see the event itself. 1005 is in the hour and 4072 is not.
    TEventInputs in = ContentInputs();
    in.expectTypes = QStringList{QStringLiteral("1005"), QStringLiteral("4072")};
    events.Tick(in);
    events.HourContent(hour, content);
    EXPECT_EQ(EventFile(QStringLiteral("types_missing")),
              "VANTREL_DETAIL=Types missing in the hour 2027-01-03T02:00 GPS: 4072\n"
              "VANTREL_EVENT=types_missing\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:00.000Z\n");

    log.Lines.clear();
    in.contentEnabled = false;
    events.Tick(in);
    // An empty hour lacks both expected types, so silence here can only come from inspection being
    // off.
    events.HourContent(hour, QJsonObject());
    EXPECT_EQ(log.Matching(QStringLiteral("?Types missing")), QStringList()) << "inspection off";
}

// A mountpoint that relays two stations in turn changes all the time: the first change is said, the rest of a minute
// are counted and said once with the latest, so the log and the command are not flooded.
TEST_F(StationEvents, AStreamThatKeepsChangingIsSaidOncePerQuietTime) {
    TEventInputs in = ContentInputs();
    in.command.clear();
    events.Tick(in);
    TStationIdentity known = Known();
    // The station ID goes 611, 610, 611 and so on, 5 seconds apart. Each is compared with the one
    // before, so all six are changes: the first is logged and the other five are counted.
    for (int i = 0; i < 6; ++i) {
        TStationIdentity said;
        said.stationId = i % 2 == 0 ? 611 : 610;
        known = events.StationSaid(said, known);
        clock.Advance(5);
    }
    EXPECT_EQ(known.stationId, 610) << "what is kept follows the stream";
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")),
              QStringList(QStringLiteral("?Station changed: station ID 611, was 610")));
    // The loop took 30 seconds, so this lands exactly at the end of the quiet time that began with
    // the first change. The tick then says the rest, with no new change needed to bring it out.
    clock.Advance(TStationEvents::StationChangeQuietSeconds - 30);
    events.Tick(in);
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")),
              QStringList({QStringLiteral("?Station changed: station ID 611, was 610"),
                           QStringLiteral("?Station changed: station ID 610, was 611 (the latest of 5 more changes in "
                                          "60.0 seconds)")}));
    // Quiet again from then on.
    TStationIdentity said;
    said.stationId = 611;
    // A change from 610 to 611 right after the summary. It is held back too, since the summary
    // starts a new quiet time.
    known = events.StationSaid(said, known);
    EXPECT_EQ(log.Matching(QStringLiteral("?Station changed")).size(), 2);
}
