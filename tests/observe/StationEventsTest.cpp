/*
 * Feeds ticks, arriving data and hook failures to TStationEvents and follows each event to its log
 * line, to the environment of the user's command and to the status snapshot. Time, the kernel's
 * clock state and free space are values the tests set, so hours pass without waiting. The commands
 * are real processes, however, and are waited for with the event loop running. Silence, free space
 * and the clock are judged in Tick, so a test advances the clock and then ticks; Data ends an
 * outage by itself.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "TStationEvents.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"
#include "support/TestClock.h"

namespace {
constexpr qint64 MiB = TFreeSpaceRule::MiB;

class StationEvents : public ::testing::Test {
protected:
    // The lambdas read the fixture's members when called, so assigning kernel or freeBytes changes
    // what the next reading returns.
    StationEvents()
        : events(TStationEvents::TEnvironment{{},
                                              [this] {
                                                  TClockReading r;
                                                  r.state = kernel;
                                                  // Both figures come back in the expected messages,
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
        // A command still running would write into the temporary folder while the fixture removes
        // it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.Runner().RunningCount() == 0; }, 20000));
    }

    // An outage begins after 30 seconds of silence here, and the floor for free space is 1000 MiB;
    // the times and sizes in the tests are chosen around these two.
    TEventInputs Inputs(bool capturing = true) const {
        TEventInputs in;
        in.site = QStringLiteral("kx9_");
        in.capturing = capturing;
        in.outageAfterSeconds = 30;
        in.minFreeBytes = 1000 * MiB;
        in.folder = dir.path() + QStringLiteral("/");
        // Each event leaves its environment in a file named after its kind.
        in.command =
            QStringLiteral("env | grep ^VANTREL_ | sort > \"") + dir.path() + QStringLiteral("/$VANTREL_EVENT.env\"");
        return in;
    }
    // The shell creates the file before the pipeline has filled it, so the wait also asks that no
    // command is running. The sort in the command fixes the order of the variables, which lets
    // tests compare whole files. A timeout or an unreadable file gives empty bytes.
    QByteArray EventFile(const QString& kind) {
        const QString path = dir.filePath(kind + QStringLiteral(".env"));
        if (!QTest::qWaitFor([&] { return QFile::exists(path) && events.Runner().RunningCount() == 0; }, 20000))
            return QByteArray();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // AddTo fills in its own part of a snapshot; the other fields keep their defaults.
    TStationSnapshot Snapshot() const {
        TStationSnapshot s;
        events.AddTo(s);
        return s;
    }

    QTemporaryDir dir;
    RecordingLog log;
    TestClock clock{Utc(2026, 3, 1, 12, 0, 0)};
    TClockReading::TState kernel = TClockReading::TState::Synced;
    qint64 freeBytes = 5000 * MiB;
    QStringList folders;
    // Declared last, so it is built after the members its lambdas use and destroyed before them.
    TStationEvents events;
};
} // namespace

TEST_F(StationEvents, AnOutageIsLoggedAndHandedToTheCommandFromItsBeginToItsEnd) {
    // The first tick, at 12:00:00, is where capture is first seen on.
    events.Tick(Inputs());
    clock.Advance(5);
    events.Data(TickNow()); // the last byte: 12:00:05
    // 29 seconds after the last byte is still under the threshold of 30; the next 1.5 seconds make
    // it 30.5, at 12:00:35.5.
    clock.Advance(29);
    events.Tick(Inputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Outage")), QStringList());
    clock.Advance(1.5);
    events.Tick(Inputs());
    EXPECT_EQ(
        log.Matching(QStringLiteral("?Begin_Outage")),
        QStringList(QStringLiteral("?Begin_Outage: no data for 30.5 seconds; last byte at 2026-03-01T12:00:05.000Z")));
    EXPECT_EQ(EventFile(QStringLiteral("begin_outage")),
              "VANTREL_DETAIL=no data for 30.5 seconds; last byte at 2026-03-01T12:00:05.000Z\n"
              "VANTREL_EVENT=begin_outage\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:35.500Z\n");
    TStationSnapshot s = Snapshot();
    EXPECT_TRUE(s.inOutage);
    EXPECT_EQ(s.outages, 1);
    EXPECT_DOUBLE_EQ(s.outageSeconds, 30.5);

    // A clock stepped during the outage moves neither its start nor its length.
    clock.StepWall(-2);
    // The wall clock now reads 12:00:43.5, which is 35.5 less 2 plus 10, and the end event carries
    // that time. The length is still 30.5 + 10 = 40.5 seconds.
    clock.Advance(10);
    events.Data(TickNow());
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Outage")),
              QStringList(QStringLiteral(" End_Outage: data again after 40.5 seconds without data, since "
                                         "2026-03-01T12:00:05.000Z")));
    EXPECT_EQ(EventFile(QStringLiteral("end_outage")),
              "VANTREL_DETAIL=data again after 40.5 seconds without data, since 2026-03-01T12:00:05.000Z\n"
              "VANTREL_EVENT=end_outage\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:43.500Z\n");
    // Time after the end must not be added: the total stays at 40.5.
    clock.Advance(100);
    s = Snapshot();
    EXPECT_FALSE(s.inOutage);
    EXPECT_EQ(s.outages, 1);
    EXPECT_DOUBLE_EQ(s.outageSeconds, 40.5);
}

TEST_F(StationEvents, SwitchingCaptureOffEndsAnOutageAndAStationOffHasNone) {
    // No byte is ever reported in this test, so the silence counts from this tick and the message
    // names the start of capture instead of a last byte.
    events.Tick(Inputs());
    clock.Advance(31);
    events.Tick(Inputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Outage")),
              QStringList(QStringLiteral("?Begin_Outage: no data for 31.0 seconds; no byte since capture started at "
                                         "2026-03-01T12:00:00.000Z")));
    // 31 + 4 gives the 35 seconds in the end message, whose cause is the switch and not new data.
    clock.Advance(4);
    events.Tick(Inputs(false));
    EXPECT_EQ(log.Matching(QStringLiteral(" End_Outage")),
              QStringList(QStringLiteral(" End_Outage: capture switched off after 35.0 seconds without data, since "
                                         "2026-03-01T12:00:00.000Z")));
    // An hour without data while capture is off is no outage, so the count of begin lines stays at
    // 1.
    clock.Advance(3600);
    events.Tick(Inputs(false));
    EXPECT_EQ(log.Matching(QStringLiteral("?Begin_Outage")).size(), 1);
    EXPECT_FALSE(Snapshot().inOutage);
}

TEST_F(StationEvents, LowFreeSpaceIsSaidOnceAndCheckedAtMostEveryMinute) {
    // 900 MiB is below the floor of 1000, so the very first tick already warns.
    freeBytes = 900 * MiB;
    events.Tick(Inputs());
    EXPECT_EQ(log.Matching(QStringLiteral("?Free space")),
              QStringList(QStringLiteral("?Free space low: 900 MiB free in ") + dir.path() +
                          QStringLiteral("/, under the floor of 1,000 MiB (--min-free-mb)")));
    EXPECT_EQ(Snapshot().freeBytes, 900 * MiB);
    const QByteArray env = EventFile(QStringLiteral("disk_low"));
    // DETAIL sorts first of the variables. The rest of its line holds the temporary folder's name,
    // which differs on each run, so only the beginning is compared.
    EXPECT_TRUE(env.startsWith("VANTREL_DETAIL=900 MiB free in ")) << env.toStdString();
    EXPECT_TRUE(env.contains("VANTREL_EVENT=disk_low\n")) << env.toStdString();

    freeBytes = 2000 * MiB;
    clock.Advance(30);
    events.Tick(Inputs()); // within the minute: not looked at
    EXPECT_EQ(Snapshot().freeBytes, 900 * MiB);
    // This completes the 60 seconds since the first reading, so the folder is looked at again.
    // 2000 MiB clears the floor and its margin, which ends the warning.
    clock.Advance(30);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().freeBytes, 2000 * MiB);
    EXPECT_EQ(log.Matching(QStringLiteral(" Free space back")),
              QStringList(QStringLiteral(" Free space back: 2,000 MiB free in ") + dir.path() +
                          QStringLiteral("/, over the floor of 1,000 MiB and its margin")));
    // The folder is asked about exactly as it was given, trailing slash included.
    EXPECT_EQ(folders.first(), dir.path() + QStringLiteral("/"));
}

TEST_F(StationEvents, TheClockIsWarnedOfOnceAndShownAsTheKernelSaysIt) {
    kernel = TClockReading::TState::Unsynced;
    int shown = 0;
    // Counts the calls to see that a tick without a new reading makes none.
    events.ClockChanged = [&] { ++shown; };
    // Before the first tick nothing has been read, which is shown as -1, the same value as an
    // unreadable state.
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
    // The kernel is asked again after 600 seconds: at 599 the old state still stands although the
    // kernel already says otherwise, and one second more brings the new one.
    clock.Advance(599);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().clockSynced, 0);
    clock.Advance(1);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().clockSynced, 1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(log.Matching(QStringLiteral(" Clock")),
              QStringList(QStringLiteral(" Clock: the system clock is synchronised again; the kernel's maximum error "
                                         "is 0.004 s")));
    EXPECT_TRUE(EventFile(QStringLiteral("clock_synced")).contains("VANTREL_EVENT=clock_synced\n"));

    kernel = TClockReading::TState::Unknown;
    clock.Advance(600);
    events.Tick(Inputs());
    EXPECT_EQ(Snapshot().clockSynced, -1);
    EXPECT_EQ(log.Matching(QStringLiteral("?The clock's synchronisation state cannot be read")).size(), 1);
}

TEST_F(StationEvents, OnlyAHookGivenUpIsAnEventButEveryFailedRunCounts) {
    // HookFailed is given only a text and a flag, so the site and the command must have come in
    // with a tick before it.
    events.Tick(Inputs());
    events.HookFailed(QStringLiteral("?Hook for a.cap exited with code 1; attempt 1 failed, next try in 1 minute"),
                      false);
    events.HookFailed(QStringLiteral("?Hook for a.cap exited with code 1; given up after 9 failed attempts"), true);
    // Both calls count, the one with a retry ahead and the one given up.
    EXPECT_EQ(Snapshot().hookFailures, 2);
    // The question mark that opens the log text is not part of the detail handed to the command.
    EXPECT_EQ(EventFile(QStringLiteral("hook_failed")),
              "VANTREL_DETAIL=Hook for a.cap exited with code 1; given up after 9 failed attempts\n"
              "VANTREL_EVENT=hook_failed\n"
              "VANTREL_SITE=kx9_\n"
              "VANTREL_TIME=2026-03-01T12:00:00.000Z\n");
}
