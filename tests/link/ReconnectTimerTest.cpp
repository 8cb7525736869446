#include "TReconnectTimer.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "support/RecordingLog.h"
#include "uUtility.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class ReconnectTimer : public ::testing::Test {
protected:
    void SetUp() override { SetNumberSeparators(QLatin1Char(','), QLatin1Char('.')); }
    void TearDown() override { ResetNumberSeparators(); }

    RecordingLog log;
    milliseconds now{0};
    // Every wait exactly its step, so the sequence is known.
    TReconnectTimer timer{nullptr, [] { return 0.5; }, [this] { return now; }};
};

// Each failure arms one wait, logged once with its length and reason; failures while it is pending (the error and
// the close of one connection) neither add a wait nor a line, and the cap in force is the one given at the failure.
TEST_F(ReconnectTimer, EachFailureArmsTheNextWaitOnceUpToTheCap) {
    struct Step {
        const char* why;
        seconds cap;
        bool cancelFirst; // the attempt ran: the wait before it is over
        std::optional<milliseconds> wait;
    };
    const Step steps[] = {
        {"refused", seconds(4), false, milliseconds(1000)},  {"closed", seconds(4), false, std::nullopt},
        {"refused", seconds(4), true, milliseconds(2000)},   {"refused", seconds(4), true, milliseconds(4000)},
        {"refused", seconds(4), true, milliseconds(4000)},   {"refused", seconds(3), true, milliseconds(3000)},
        {"refused", seconds(100), true, milliseconds(6000)},
    };
    QStringList expectedLines;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        if (s.cancelFirst)
            timer.Cancel();
        EXPECT_EQ(timer.Failed(QString::fromLatin1(s.why), s.cap), s.wait);
        EXPECT_TRUE(timer.Pending());
        if (s.wait) {
            EXPECT_EQ(timer.PendingWait(), *s.wait);
            expectedLines << QStringLiteral("? Link failed (%1); next attempt in %2 seconds")
                                 .arg(QString::fromLatin1(s.why), FloatToFixed(double(s.wait->count()) / 1000, 1));
        }
    }
    EXPECT_EQ(log.Lines, expectedLines);
    timer.Cancel();
    EXPECT_FALSE(timer.Pending());
    EXPECT_EQ(timer.PendingWait(), milliseconds(0));
}

// A minute of data on the link, by the link's own monotonic clock, starts the waits over; less does not.
TEST_F(ReconnectTimer, AMinuteOfDataStartsTheWaitsOver) {
    struct Case {
        milliseconds lastData;
        milliseconds nextWait;
    };
    const Case cases[] = {{milliseconds(59'999), milliseconds(4000)}, {milliseconds(60'000), milliseconds(1000)}};
    for (const Case& c : cases) {
        TReconnectTimer t(
            nullptr, [] { return 0.5; }, [this] { return now; });
        ASSERT_EQ(t.Failed(QStringLiteral("a"), seconds(256)), milliseconds(1000));
        t.Cancel();
        ASSERT_EQ(t.Failed(QStringLiteral("b"), seconds(256)), milliseconds(2000));
        t.Cancel();
        now = milliseconds(1'000'000);
        t.DataReceived();
        now += c.lastData;
        t.DataReceived();
        EXPECT_EQ(t.Failed(QStringLiteral("c"), seconds(256)), c.nextWait) << c.lastData.count();
    }
}

TEST_F(ReconnectTimer, WaitEndsInOneAttempt) {
    TReconnectTimer quick(nullptr, [] { return 0.0; }); // the shortest wait, 0.8 s
    QSignalSpy due(&quick, &TReconnectTimer::AttemptDue);
    ASSERT_EQ(quick.Failed(QStringLiteral("refused"), seconds(1)), milliseconds(800));
    ASSERT_TRUE(due.wait(10000));
    EXPECT_EQ(due.count(), 1);
    EXPECT_FALSE(quick.Pending());
}

// The wait is armed even when its log line cannot be written, or a full log disk would end the reconnects.
TEST_F(ReconnectTimer, WaitIsArmedWhenTheLogLineFails) {
    struct FailingLog : RecordingLog {
        void Log(const QString&) override { throw std::runtime_error("log file unwritable"); }
    } failing;
    EXPECT_THROW(timer.Failed(QStringLiteral("refused"), seconds(4)), std::runtime_error);
    EXPECT_TRUE(timer.Pending());
    EXPECT_EQ(timer.PendingWait(), milliseconds(1000));
}

TEST(ReconnectCap, TcpClientKeepsTheWatchdogUnlessACapIsSetAndCasterLinksDefaultTo256) {
    struct Case {
        bool ntrip;
        QString maxBackoff;
        std::optional<seconds> cap;
    };
    const Case cases[] = {
        {false, QString(), std::nullopt},
        {true, QString(), seconds(256)},
        {false, QStringLiteral("4"), seconds(4)},
        {true, QStringLiteral(" 30 "), seconds(30)},
        {false, QStringLiteral("86400"), seconds(86400)},
        // Not valid (never stored, but a hand-edited file is checked as it loads): as if not set.
        {false, QStringLiteral("0"), std::nullopt},
        {true, QStringLiteral("4s"), seconds(256)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReconnectCap(c.ntrip, c.maxBackoff), c.cap) << c.ntrip << " '" << c.maxBackoff.toStdString() << "'";

    const QStringList valid{QStringLiteral("1"), QStringLiteral("256"), QStringLiteral("86400")};
    const QStringList invalid{QString(),
                              QStringLiteral("0"),
                              QStringLiteral("86401"),
                              QStringLiteral("-1"),
                              QStringLiteral("1.5"),
                              QStringLiteral("4s"),
                              QStringLiteral("+4"),
                              QStringLiteral("1e3"),
                              QStringLiteral("99999999999999")};
    for (const QString& v : valid)
        EXPECT_EQ(CheckMaxBackoff(v), QString()) << v.toStdString();
    for (const QString& v : invalid)
        EXPECT_EQ(CheckMaxBackoff(v), QStringLiteral("a whole number of seconds from 1 to 86400")) << v.toStdString();
}

} // namespace
