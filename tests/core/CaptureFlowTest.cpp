/*
 * Follows received bytes from the ring through the flush into their files. Each chunk is queued
 * under the file name of its arrival, and a flush appends the chunks to their files in order,
 * joining neighbours of the same name into one run. The flush comes from a timer whose delay
 * depends on the free slots, or at once when the ring holds too many bytes or is full; runs that
 * cannot be written move to a backlog that later data must not overtake. Ring, backlog, busy flag
 * and lowest slot count are shared by the whole process, so the fixture resets state around each
 * of its tests. Most tests call the flush by hand instead of waiting for the timer.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "support/Pattern.h"
#include "support/QtPrinters.h"

#include "CaptureBacklog.h"
#include "CaptureFlow.h"
#include "CaptureWriter.h"
#include "support/RecordingLog.h"
#include "support/TestClock.h"
#include "uErrors.h"
#include "uPacket.h"
#include "support/CaptureState.h"

namespace {
// An absent file reads as empty too, so tests that care about the difference ask QFile::exists.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh queue and capture state per test, with files in a temporary folder.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCaptureState();
        // The tests compare remaining times, which a coarse timer would be free to shift.
        timer.setTimerType(Qt::PreciseTimer);
        name = dir.filePath(QStringLiteral("site001a_2024.cap"));
    }
    // Runs after a failed ASSERT as well, so bytes still queued or held do not leak into the next
    // test.
    void TearDown() override {
        QueueReset();
        BacklogReset();
    }

    // Takes the name as it stands at the call; a test changes the field between calls to play a
    // change of hour.
    void Receive(const QByteArray& bytes) {
        QueueReceivedChunk(bytes, name, fields, timer);
    }

    QTemporaryDir dir;
    QString name;
    TVantrelFields fields;
    QTimer timer;
};
} // namespace

TEST_F(Capture, BytesReachTheFileUnchangedInOrderAndAppended) {
    RecordingLog log;
    ASSERT_TRUE(QFile(name).open(QIODevice::WriteOnly));
    QFile existing(name);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old\n");
    existing.close();

    // The explicit length keeps the zero byte inside the literal, and the mixed line ends would
    // show any text translation on the way to the file.
    const QByteArray a("abc\0def", 7), b("\r\n\r"), c(QByteArray(70000, '\xff'));
    Receive(a);
    Receive(b);
    Receive(c);
    EXPECT_EQ(ReadAll(name), QByteArray("old\n")); // nothing is written on receipt
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), QByteArray("old\n") + a + b + c);
    EXPECT_EQ(fields.TotalRecieveCount, 7 + 3 + 70000);
    EXPECT_EQ(QueueUsed(), 0);
    // With ring and backlog empty nothing is left to wait for, so the flush leaves the timer
    // stopped until the next chunk.
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(log.Notes, QStringList({QStringLiteral("FileTimer start"), QString()}));
}

TEST_F(Capture, ChunksKeepTheNameOfTheirArrival) {
    RecordingLog log;
    const QString first = name;
    Receive("one");
    name = dir.filePath(QStringLiteral("site001b_2024.cap"));
    Receive("two");
    name = first;
    Receive("three");
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(first), QByteArray("onethree"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("site001b_2024.cap"))), QByteArray("two"));
    // The names run first, second, first: three changes counted, but only two files on disk.
    EXPECT_EQ(fields.FileCount, 3); // a change back counts too
    EXPECT_EQ(fields.CurrentFilename, first);
}

TEST_F(Capture, FlushIsLazyUntilFewerThanThirtySlotsAreFree) {
    RecordingLog log;
    Receive("x");
    ASSERT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), LazyFlushMs);
    // The count is taken after the chunk went in. One queued chunk leaves 1000 free, so a ring
    // filled with its 1000 chunks still shows 1.
    EXPECT_EQ(LowestFreeSlots, 1000);
    // Fill until exactly 30 slots are free: a pending countdown keeps its time.
    while (QueueFree() > 31)
        QueueAdd(name, "y");
    // Lets the countdown run down visibly; a restart would lift the remaining time back to the
    // full interval and fail the comparison below.
    QTest::qWait(100);
    const int remaining = timer.remainingTime();
    ASSERT_LT(remaining, LazyFlushMs - 50);
    Receive("z");
    EXPECT_EQ(QueueFree(), 30);
    EXPECT_EQ(timer.interval(), LazyFlushMs);
    EXPECT_LE(timer.remainingTime(), remaining); // not restarted
    // Going from 30 to 29 free slots crosses the limit, and only now is the pending lazy countdown
    // replaced by the urgent one.
    Receive("z");
    EXPECT_EQ(QueueFree(), 29);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), UrgentFlushMs);
    EXPECT_EQ(LowestFreeSlots, 29);
}

TEST_F(Capture, FastStreamIsWrittenOnReceiptOnceTheRingHoldsMoreThanItsByteBound) {
    RecordingLog log;
    ASSERT_TRUE(QFile(name).open(QIODevice::WriteOnly));
    // One byte short of the bound, so the next byte meets it exactly and the one after that
    // exceeds it and sets off the write.
    const QByteArray big = Pattern(UrgentAboveQueuedBytes - 1, 3);
    Receive(big);
    Receive("b"); // exactly at the bound: still lazy
    EXPECT_EQ(ReadAll(name), QByteArray());
    EXPECT_EQ(QueHolding(), UrgentAboveQueuedBytes);
    EXPECT_EQ(timer.interval(), LazyFlushMs);
    Receive("c");
    EXPECT_EQ(ReadAll(name), big + "bc"); // nothing dropped, in order
    EXPECT_EQ(QueHolding(), 0);
    // What comes next is slow again: it waits for the lazy flush.
    Receive("d");
    EXPECT_EQ(ReadAll(name), big + "bc");
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), LazyFlushMs);
}

TEST_F(Capture, FastStreamAcrossTheHourEdgeIsSplitAtTheFirstChunkOfTheNewHour) {
    RecordingLog log;
    const QString before = name;
    const QString after = dir.filePath(QStringLiteral("site001b_2024.cap"));
    // Neither part exceeds the bound alone, so the write on receipt comes with the second chunk
    // and has to serve both files.
    const QByteArray last = Pattern(UrgentAboveQueuedBytes / 2, 5);
    const QByteArray first = Pattern(UrgentAboveQueuedBytes / 2 + 1, 6);
    Receive(last);
    name = after;
    Receive(first); // the ring now holds more than its bound, across both hours
    EXPECT_EQ(ReadAll(before), last);
    EXPECT_EQ(ReadAll(after), first);
    EXPECT_EQ(fields.FileCount, 2);
    Receive("x"); // the new hour goes on in its own file
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(after), first + "x");
}

TEST_F(Capture, BehindAFailedWriteAFastStreamWaitsForAnUrgentFlushThatChunksDoNotPutOff) {
    RecordingLog log;
    // A plain file standing where the path needs a folder makes the open fail even for a user with
    // full rights.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString good = name;
    name = dir.filePath(QStringLiteral("blocker/site.cap"));
    Receive("held");
    FlushCycle(fields, timer);
    ASSERT_EQ(BacklogHolding(), 4);
    name = good;
    // This chunk alone exceeds the bound and would normally be written on receipt, but the four
    // held bytes must go first, so it only gets the urgent countdown.
    Receive(QByteArray(UrgentAboveQueuedBytes + 1, 'a'));
    EXPECT_FALSE(QFile::exists(good)); // never ahead of the held bytes
    ASSERT_EQ(timer.interval(), UrgentFlushMs);
    // No events are processed meanwhile, so the countdown can only run out.
    for (int i = 0; i < 1000 && timer.remainingTime() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The timer has expired but not fired, because no event loop ran. It still counts as active,
    // which is the state in which a careless restart would postpone the flush again and again.
    ASSERT_EQ(timer.remainingTime(), 0);
    // The countdown ran out before this chunk came; a fresh one would be put off for every chunk that follows.
    Receive("b");
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.remainingTime(), 0);
}

TEST_F(Capture, IdleTimerArmsLazilyAtExactlyThirtyFreeSlots) {
    RecordingLog log;
    // QueueAdd fills the ring without touching the timer, so the chunk received next meets an idle
    // one.
    while (QueueFree() > 31)
        QueueAdd(name, "y");
    Receive("z");
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), LazyFlushMs);
}

TEST_F(Capture, FullRingIsFlushedRatherThanDroppingTheChunk) {
    RecordingLog log;
    QByteArray expected;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray chunk = QByteArray::number(i) + ',';
        ASSERT_TRUE(QueueAdd(name, chunk));
        expected += chunk;
    }
    // The ring has no room, so the receipt flushes all 1000 chunks first and then queues this one,
    // which is why one chunk remains afterwards.
    Receive("last");
    expected += "last";
    EXPECT_TRUE(log.Matching(QStringLiteral("Unable to que")).isEmpty());
    EXPECT_EQ(LowestFreeSlots, 1); // the operator still sees that the ring was full
    EXPECT_EQ(QueueUsed(), 1);
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), expected);
}

TEST_F(Capture, ChunkIsDroppedAndReportedOnlyWhenAFlushIsAlreadyRunning) {
    RecordingLog log;
    for (int i = 0; i < 1000; ++i)
        QueueAdd(name, "a");
    // Set by hand to play a chunk that arrives in the middle of a flush. A second flush cannot
    // start then, so a full ring has no way to make room.
    FlushBusy = true;
    Receive(QByteArray(1234, 'b'));
    FlushBusy = false;
    EXPECT_EQ(log.Matching(QStringLiteral("Unable to que")),
              QStringList(QStringLiteral("Unable to que 1,234 bytes, que full?")));
    // The dropped chunk still counts as received; the 1000 chunks added directly to the ring do
    // not, since the counting happens on receipt.
    EXPECT_EQ(fields.TotalRecieveCount, 1234);
    EXPECT_EQ(fields.FileCount, 1);
    EXPECT_EQ(LowestFreeSlots, 1);
    EXPECT_EQ(timer.interval(), UrgentFlushMs);
}

TEST_F(Capture, FlushWhileBusyRetriesAfterHalfASecond) {
    RecordingLog log;
    Receive("a");
    FlushBusy = true;
    FlushCycle(fields, timer);
    FlushBusy = false;
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), BusyRetryMs);
    // The refused flush leaves the chunk in the ring for the retry, and without the closing empty
    // note the log still shows the timer as started.
    EXPECT_EQ(QueueUsed(), 1);
    EXPECT_EQ(log.Notes, QStringList(QStringLiteral("FileTimer start")));
}

TEST_F(Capture, ExtendedLoggingTracesQueueingAndWriting) {
    RecordingLog log(true);
    Receive(QByteArray(1500, 'a'));
    Receive(QByteArray(2, 'b'));
    FlushCycle(fields, timer);
    EXPECT_EQ(log.Lines.value(0), QStringLiteral("+Added   1,500 bytes for ") + name +
                                      QStringLiteral(",     1,500 bytes in que, 1000 avail que slots."));
    EXPECT_EQ(log.Lines.value(1), QStringLiteral("+Added       2 bytes for ") + name +
                                      QStringLiteral(",     1,502 bytes in que, 999 avail que slots."));
    // Both chunks carry the same name and go out as one run of 1500 + 2 bytes, hence a single
    // write line.
    EXPECT_EQ(log.Lines.value(2), QStringLiteral(">write 1,502 bytes to ") + name);

    log.Lines.clear();
    log.Extended = false;
    Receive("c");
    FlushCycle(fields, timer);
    EXPECT_TRUE(log.Lines.isEmpty());
}

TEST_F(Capture, EmptyChunkCreatesTheFileAndAddsNothing) {
    RecordingLog log;
    name = dir.filePath(QStringLiteral("new/sub/site001a_2024.cap"));
    Receive(QByteArray());
    // An empty chunk takes a slot like any other; its name alone makes the flush create the
    // missing folders and the file.
    EXPECT_EQ(QueueUsed(), 1);
    FlushCycle(fields, timer);
    EXPECT_TRUE(QFile::exists(name));
    EXPECT_EQ(QFile(name).size(), 0);
}

TEST_F(Capture, RateIsBytesOverMonotonicSecondsSinceThePreviousWrite) {
    RecordingLog log;
    TestClock clock(Utc(2024, 10, 27, 0, 59, 59));
    Receive(QByteArray(100, 'a'));
    FlushCycle(fields, timer);
    EXPECT_EQ(fields.BPS, 0); // the first write has no previous one
    clock.Advance(2);
    clock.StepWall(-3600); // neither a clock step nor the zone's change of hour moves the rate
    Receive(QByteArray(1000, 'a'));
    FlushCycle(fields, timer);
    // 1000 bytes over the 2 s that passed give 500, although the wall clock was set back an hour
    // in between.
    EXPECT_DOUBLE_EQ(static_cast<double>(fields.BPS), 500);
    clock.Advance(0.001); // too short to measure: the rate stays
    // Ten bytes in a millisecond would come out as 10000 per second, so an interval this short
    // must leave the old rate alone.
    Receive(QByteArray(10, 'a'));
    FlushCycle(fields, timer);
    EXPECT_DOUBLE_EQ(static_cast<double>(fields.BPS), 500);
}

TEST_F(Capture, EveryChunkStampsBothClocksOfItsArrival) {
    RecordingLog log;
    ZoneScope zone("Europe/Berlin");
    TestClock clock(Utc(2024, 10, 27, 0, 59, 59));
    Receive("a");
    const TTick first = fields.LastMessageTick;
    EXPECT_EQ(first, TickNow());
    clock.Advance(3);
    Receive("b");
    EXPECT_DOUBLE_EQ(LatencySeconds(fields, TickNow()), 0);
    EXPECT_DOUBLE_EQ(SecondsBetween(first, fields.LastMessageTick), 3);
    // The first chunk came at 02:59:59 summer time. Three seconds later the clocks have gone back,
    // so the local stamp reads 02:00:02, earlier than the first, while the tick still shows 3 s.
    EXPECT_EQ(DateTimeToQt(fields.LastMessageTime), QDateTime(QDate(2024, 10, 27), QTime(2, 0, 2))); // local
}

TEST_F(Capture, UnopenableFileHoldsItsRunAndWhatFollowsIt) {
    RecordingLog log;
    // A plain file where the folder should be: a real open failure.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = dir.filePath(QStringLiteral("blocker/site.cap"));
    const QString good = name;
    name = bad;
    Receive(QByteArray(2048, 'x'));
    name = good;
    Receive("kept");
    FlushCycle(fields, timer);
    const QStringList failed = log.Matching(QStringLiteral("?Exception flushing data to file "));
    // One line only: the run behind the failed one is held without a report of its own, and the
    // 2,048 bytes named are those of the failed run.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0], QStringLiteral("?Exception flushing data to file ") + bad +
                             QStringLiteral(", 2,048 bytes held for retry: EInOutError, Msg: Cannot create folder ") +
                             blocker.fileName() + QStringLiteral("/: ") + blocker.fileName() +
                             QStringLiteral(" is not a folder"));
    EXPECT_FALSE(QFile::exists(good)); // a later run never overtakes a held one
    EXPECT_EQ(QueueUsed(), 0);         // the ring is free for new chunks
    EXPECT_EQ(BacklogHolding(), 2048 + 4);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), RetryFlushMs);

    // Replacing the file with a folder of the same name removes the obstacle, so the next flush
    // can write both held runs in their order and stop the timer.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("blocker"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("blocker")));
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(bad), QByteArray(2048, 'x'));
    EXPECT_EQ(ReadAll(good), QByteArray("kept"));
    EXPECT_EQ(BacklogHolding(), 0);
    EXPECT_FALSE(timer.isActive());
}

TEST(CaptureWriter, WriteFailureIsReportedWithTheBytesThatArrived) {
    RecordingLog log;
    TCaptureRun run;
    run.fn = QStringLiteral("/dev/full"); // opens fine and fails every write with "no space left"
    run.Append(QByteArray(5000, 'a'));
    TAppendResult result;
    // The failure comes back in the result and not as an exception, so the caller still learns how
    // many bytes were written and can keep the rest.
    EXPECT_NO_THROW(result = AppendToFile(run));
    EXPECT_EQ(result.written, 0);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.failure, QStringLiteral("Cannot write /dev/full: No space left on device"));
    EXPECT_TRUE(log.Lines.isEmpty()); // the flush decides what to tell
}

namespace {
// A log whose file has become unwritable: every line raises after it reached the view.
class FailingLog : public RecordingLog {
public:
    using RecordingLog::RecordingLog;
    void Log(const QString& s) override {
        // Records the line before raising, so a test can still check what was logged.
        RecordingLog::Log(s);
        throw EInOutError(QStringLiteral("Cannot write log file"));
    }
};
} // namespace

TEST_F(Capture, FailingLogFileStopsNeitherTheFlushNorTheScheduling) {
    FailingLog log(true);
    const QString other = dir.filePath(QStringLiteral("site001b_2024.cap"));
    // With extended logging on, the trace line of each receipt raises. The exception may reach the
    // caller only after the chunk is queued, stamped and scheduled.
    EXPECT_THROW(Receive("one"), EInOutError);
    EXPECT_TRUE(timer.isActive()); // scheduled although the trace failed
    EXPECT_GT(fields.LastMessageTime, 0);
    EXPECT_NE(fields.LastMessageTick, 0);
    name = other;
    EXPECT_THROW(Receive("two"), EInOutError);
    EXPECT_EQ(QueueUsed(), 2);
    // The first write line already raises, yet the second file must be written too; the exception
    // is passed on after the work is done.
    EXPECT_THROW(FlushCycle(fields, timer), EInOutError);
    EXPECT_EQ(QueueUsed(), 0);
    // Left set, the flag would make each later flush put itself off as busy and nothing would be
    // written any more.
    EXPECT_FALSE(FlushBusy);
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("site001a_2024.cap"))), QByteArray("one"));
    EXPECT_EQ(ReadAll(other), QByteArray("two"));
    EXPECT_TRUE(log.Matching(QStringLiteral("?Exception flushing")).isEmpty()); // nothing was lost
    EXPECT_EQ(log.Matching(QStringLiteral(">write ")).size(), 2);
}

TEST_F(Capture, FullRingKeepsTheChunkWhenItsFlushCannotWriteALogLine) {
    FailingLog log(true);
    QByteArray expected;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray chunk = QByteArray::number(i) + ',';
        ASSERT_TRUE(QueueAdd(name, chunk));
        expected += chunk;
    }
    // Here the exception comes from the flush that makes room. The new chunk must still enter the
    // emptied ring, which then holds just the four bytes of "last".
    EXPECT_THROW(Receive("last"), EInOutError);
    EXPECT_EQ(ReadAll(name), expected);
    EXPECT_EQ(QueueUsed(), 1);
    EXPECT_EQ(QueHolding(), 4);
    EXPECT_TRUE(log.Matching(QStringLiteral("Unable to que")).isEmpty());
    EXPECT_EQ(LowestFreeSlots, 1);
}

TEST(CaptureWriter, ManyPiecesGoOutInBatchesInOrderFromTheOffset) {
    QTemporaryDir dir;
    TCaptureRun run;
    run.fn = dir.filePath(QStringLiteral("new/site.cap"));
    QByteArray expected;
    for (int i = 0; i < 2500; ++i) { // more than one writev takes
        const QByteArray piece = QByteArray::number(i) + ';';
        run.Append(piece);
        expected += piece;
    }
    // The pieces begin "0;", "1;", so three bytes end inside the second one: the write has to
    // start in the middle of a piece, at its semicolon.
    run.Consume(3);
    const TAppendResult result = AppendToFile(run);
    // Counts what this call wrote, without the three bytes consumed before.
    EXPECT_EQ(result.written, expected.size() - 3);
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
    EXPECT_EQ(ReadAll(run.fn), expected.mid(3));
}

// The setting is how long the first chunk after a flush may wait; later chunks do not put the flush off, and a
// fast stream is still written at once.
TEST_F(Capture, FlushAfterArmsTheFirstChunkAfterAFlushForItsInterval) {
    RecordingLog log;
    ASSERT_TRUE(QFile(name).open(QIODevice::WriteOnly));
    QueueReceivedChunk("a", name, fields, timer, {}, 200);
    ASSERT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 200);
    QTest::qWait(50);
    const int remaining = timer.remainingTime();
    QueueReceivedChunk("b", name, fields, timer, {}, 200);
    EXPECT_EQ(timer.interval(), 200);
    EXPECT_LE(timer.remainingTime(), remaining); // not restarted
    EXPECT_EQ(ReadAll(name), QByteArray());
    // From here the timer itself drives the flush, as the event loop runs in the wait below.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { FlushCycle(fields, timer); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadAll(name) == "ab"; }, 15000)) << ReadAll(name).toStdString();
    EXPECT_FALSE(timer.isActive());
    // The next chunk starts a fresh countdown of the setting.
    QueueReceivedChunk("c", name, fields, timer, {}, 3600000);
    EXPECT_EQ(timer.interval(), 3600000);
    const QByteArray big = Pattern(UrgentAboveQueuedBytes, 7);
    // With the queued "c" this is one byte above the bound, so it is written on receipt despite
    // the hour still left on the countdown.
    QueueReceivedChunk(big, name, fields, timer, {}, 3600000);
    EXPECT_EQ(ReadAll(name), "abc" + big);
}

TEST(FlushAfterValues, AreSecondsFromATwentiethToAnHour) {
    // Both ends of the range are accepted, 0.05 as 50 ms and 3600 as an hour. Blanks around the
    // number and an exponent are fine, while a comma, a unit or hexadecimal digits refuse the
    // whole text.
    const struct {
        const char* text;
        int ms; // 0: refused, the default used
    } cases[] = {
        {"15", 15000},  {"1", 1000},  {" 0.2 ", 200}, {"0.05", 50}, {"3600", 3600000}, {"1e1", 10000},
        {"0", 0},       {"0.04", 0},  {"-1", 0},      {"3601", 0},  {"", 0},           {"1s", 0},
        {"nan", 0},     {"inf", 0},   {"1,5", 0},     {"0x10", 0},  {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        // An empty answer from the check means the text is accepted. The two functions must agree,
        // because refused text silently turns into the lazy default.
        EXPECT_EQ(CheckFlushAfter(text).isEmpty(), c.ms != 0) << c.text;
        EXPECT_EQ(FlushAfterMs(text), c.ms != 0 ? c.ms : LazyFlushMs) << c.text;
    }
}
