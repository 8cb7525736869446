/*
 * Checks the three-line status panel and the small rules behind it: link texts, average rate,
 * progress bar, lamp and the two watchdogs. The Panel fixture fixes the clocks and the number
 * separators, and each test fills in fields and inputs before Lines builds the text. Number
 * separators and PreviousLatency are process-wide, so whoever sets them puts them back.
 */
#include <gtest/gtest.h>

#include "StatusPanel.h"
#include "support/QtPrinters.h"
#include "uUtility.h"

namespace {
// Date-times count in days, so one second is a fraction of a day, whereas ticks are whole
// nanoseconds.
const double Second = 1.0 / SecondsPerDay;
const TTick TicksPerSecond = 1'000'000'000;

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed separators keep the expected texts independent of the machine's locale.
        SetNumberSeparators(QLatin1Char(','), QLatin1Char('.'));
        // Local time is one hour ahead of UTC, and GPS time 18 s ahead of it: 15:36:54, 14:36:54
        // and 14:37:12.
        in.local = EncodeDateTime(2024, 3, 5, 15, 36, 54);
        in.utc = in.local - 1.0 / 24;
        in.gps = in.utc + 18 * Second;
        in.tick = 5'000'000 * TicksPerSecond;
        // The date-times are far off: every age comes from the ticks.
        fields.ProgramStartTick = in.tick - 3725 * TicksPerSecond;
        // 2.26 s ago, shown as 2.3 sec. Multiplying before dividing keeps the fraction in integer
        // arithmetic. The 3725 s above make the run time of 1 hour 2 minutes 5 seconds.
        fields.LastMessageTick = in.tick - 2260 * TicksPerSecond / 1000;
    }
    void TearDown() override { ResetNumberSeparators(); }

    QStringList Lines() const { return StatusPanelText(fields, in).split(QStringLiteral("\r\n")); }

    TVantrelFields fields;
    TStatusInputs in;
};
} // namespace

TEST_F(Panel, BeforeAnyDataShowsZerosAndAnEmptyFileName) {
    in.linkText = ClientLinkText(false);
    in.queueFree = 1001;
    // A negative count is printed as it stands, not hidden or clamped to 0.
    in.lowestFreeSlots = -1;
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], DateTimeText(in.local) + QStringLiteral(" LOCAL, Runtime:  1 hour 2 minutes 5 seconds"));
    EXPECT_EQ(lines[1], DateTimeText(in.utc) +
                            QStringLiteral(" UTC,   Running N, Socket TCP Client inactive, received: 0, current / avg "
                                           "rate 0 / 0 bytes/sec, latency: 2.3 sec, socket restarts: 0"));
    EXPECT_EQ(lines[2], DateTimeText(in.gps) + QStringLiteral(" GPS,   Current filename:  [0 bytes + 0 bytes holding, "
                                                              "file # 0] 1001 avail que slots, lowest -1 slots"));
}

TEST_F(Panel, AfterDataShowsGroupedCountsRatesAndQueue) {
    fields.TotalRecieveCount = 1234567;
    fields.BPS = 2500.4L;
    // The average runs from the socket's start, not the program's: 1234567 bytes over 1000 s give
    // 1,235 bytes/sec, where the program's 3725 s would give 331.
    fields.SocketStartTick = in.tick - 1000 * TicksPerSecond;
    fields.RestartCount = 1200;
    fields.FileCount = 2;
    fields.CurrentFilename = QStringLiteral("/cap/ab__065o_2024.cap");
    in.running = true;
    in.linkText = ServerLinkText(true, 2);
    in.currentFileSize = 5000;
    in.queHolding = 12345;
    in.queueFree = 990;
    in.lowestFreeSlots = 985;
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], DateTimeText(in.utc) +
                            QStringLiteral(" UTC,   Running Y, Socket TCP Server ACTIVE  2 clients., received: "
                                           "1,234,567, current / avg rate 2,500 / 1,235 bytes/sec, latency: 2.3 sec, "
                                           "socket restarts: 1,200"));
    EXPECT_EQ(lines[2], DateTimeText(in.gps) +
                            QStringLiteral(" GPS,   Current filename: /cap/ab__065o_2024.cap [5,000 bytes + 12,345 "
                                           "bytes holding, file # 2] 990 avail que slots, lowest 985 slots"));
}

TEST(StatusPanel, LinkTexts) {
    EXPECT_EQ(ClientLinkText(true), QStringLiteral("TCP Client ACTIVE"));
    EXPECT_EQ(ServerLinkText(false, 3), QStringLiteral("TCP Server inactive"));
    EXPECT_EQ(ServerLinkText(true, 0), QStringLiteral("TCP Server ACTIVE"));
    // The number of clients appears only when active and above zero, and the plural is kept even
    // for 1.
    EXPECT_EQ(ServerLinkText(true, 1), QStringLiteral("TCP Server ACTIVE  1 clients."));
    EXPECT_EQ(NtripLinkText(true, QStringLiteral("/MOUNT")), QStringLiteral("NTRIP Client ACTIVE /MOUNT"));
    EXPECT_EQ(NtripLinkText(false, QStringLiteral("/MOUNT")), QStringLiteral("NTRIP Client inactive /MOUNT"));
    EXPECT_EQ(NtripLinkText(false, QString()), QStringLiteral("NTRIP Client inactive"));
}

TEST(StatusPanel, AverageRateNeedsBytesAndElapsedTime) {
    EXPECT_EQ(AverageRate(0, 10), 0);
    // Plain division would give 2,000,000 bytes/sec here; an elapsed time this close to zero
    // counts as none.
    EXPECT_EQ(AverageRate(100, 0.00005), 0);
    EXPECT_DOUBLE_EQ(AverageRate(100, 4), 25);
}

TEST(StatusPanel, ProgressFillsOncePerTwentyThousandBytes) {
    // Each of the 100 steps stands for 200 bytes, rounded to the nearest with halves going up: 99
    // / 200 gives 0, 100 / 200 gives 1, and 19999 gives 100. The count wraps at 20000, so 40100 is
    // treated as 100.
    const std::pair<qint64, int> cases[] = {{0, 0},      {99, 0},      {100, 1},   {10000, 50},
                                            {19899, 99}, {19999, 100}, {20000, 0}, {40100, 1}};
    for (const auto& [bytes, position] : cases)
        EXPECT_EQ(ProgressPosition(bytes), position) << bytes;
}

TEST(StatusPanel, LampShowsFreshnessWhileRunning) {
    EXPECT_EQ(LampColour(false, 0), TLampColour::White);
    EXPECT_EQ(LampColour(false, 100), TLampColour::White);
    // The limits belong to the later colour: exactly 3 is already yellow and exactly 6 already
    // red.
    EXPECT_EQ(LampColour(true, 2.99), TLampColour::Green);
    EXPECT_EQ(LampColour(true, 3), TLampColour::Yellow);
    EXPECT_EQ(LampColour(true, 5.99), TLampColour::Yellow);
    EXPECT_EQ(LampColour(true, 6), TLampColour::Red);
}

TEST(Watchdog, ClientRestartsOnlyWhenRunningAndStrictlyPastTheTimeout) {
    // A latency equal to the time-out is not yet due for the client, unlike the server's watchdog,
    // which counts it as stopped.
    EXPECT_FALSE(ClientWatchdogDue(true, 20, 20));
    EXPECT_TRUE(ClientWatchdogDue(true, 20.01, 20));
    EXPECT_FALSE(ClientWatchdogDue(false, 100, 20));
    EXPECT_TRUE(ClientWatchdogDue(true, 0.1, 0)); // a time-out of 0 restarts at every refresh
    EXPECT_EQ(ClientWatchdogMessage(21.26), QStringLiteral("? Socket unresponsive for 21.3 seconds. Restarting..."));
}

TEST(Watchdog, ServerLogsEachChangeBetweenFlowingAndStoppedOnce) {
    SetNumberSeparators(QLatin1Char(','), QLatin1Char('.'));
    // ServerWatchdog compares each latency with the one from the call before, so the steps depend
    // on their order and on starting from 0.
    PreviousLatency = 0;
    const struct {
        double latency;
        double timeout;
        TServerGap gap;
    } steps[] = {
        {19.9, 20, TServerGap::None}, {20.0, 20, TServerGap::Stopped}, // exactly the time-out counts as stopped
        {25.0, 20, TServerGap::None}, {1234.5, 20, TServerGap::None},  {0.2, 20, TServerGap::Resumed},
        {0.4, 20, TServerGap::None},  {30.0, 20, TServerGap::Stopped},
    };
    for (const auto& s : steps)
        EXPECT_EQ(ServerWatchdog(s.latency, s.timeout), s.gap) << s.latency;
    // A stop reports the current latency (20), a resumption the previous one (1234.5), because by
    // then the current one has dropped to 0.2.
    EXPECT_EQ(ServerGapMessage(TServerGap::Stopped, 20, 19.9),
              QStringLiteral("? Remote has failed to send data for 20.0 seconds."));
    EXPECT_EQ(ServerGapMessage(TServerGap::Resumed, 0.2, 1234.5),
              QStringLiteral("? Remote starts sending data after offline 1,234.5 seconds."));
    ResetNumberSeparators();
    PreviousLatency = 0;
}
