/*
 * Checks the global ring of received chunks and the runs taken from it. QueueAdd stores a file
 * name with its bytes; QueueTake removes the leading records of one file as a single joined block,
 * while QueueTakeRun hands over the same records as separate pieces. Byte and slot counts must
 * agree with the contents at each step. The ring is shared state, so the fixture empties it before
 * and after each test.
 */
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include "uPacket.h"

namespace {
class Queue : public ::testing::Test {
protected:
    void SetUp() override { QueueReset(); }
    void TearDown() override { QueueReset(); }
};
} // namespace

TEST_F(Queue, EmptyQueueTakesNothing) {
    QString fn = QStringLiteral("x");
    QByteArray data("y");
    EXPECT_FALSE(QueueTake(fn, data));
    // A failed take clears both outputs, so a caller cannot mistake values from an earlier take
    // for new data.
    EXPECT_TRUE(fn.isEmpty());
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(QueueUsed(), 0);
    EXPECT_EQ(QueueFree(), 1001);
    EXPECT_EQ(QueHolding(), 0);
}

TEST_F(Queue, HoldsAThousandRecordsAndRefusesTheNext) {
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(QueueAdd(QStringLiteral("f"), QByteArray(3, 'a'))) << i;
    EXPECT_FALSE(QueueAdd(QStringLiteral("f"), QByteArray("zz")));
    EXPECT_EQ(QueueUsed(), 1000);
    // The ring has 1,001 slots but refuses a record when one is left, so 1,000 is the most it
    // holds.
    EXPECT_EQ(QueueFree(), 1);
    // 1,000 records of 3 bytes; the refused "zz" is not counted.
    EXPECT_EQ(QueHolding(), 3000);
}

TEST_F(Queue, WrapsAfterSlot1000) {
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(QueueAdd(QString::number(i), QByteArray::number(i)));
    QString fn;
    QByteArray data;
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(QueueTake(fn, data));
    for (int i = 1000; i < 1500; ++i)
        ASSERT_TRUE(QueueAdd(QString::number(i), QByteArray::number(i)));
    // 1,500 additions over 1,001 slots leave the write position at 499.
    EXPECT_EQ(PacketList.InPtr, 1500 - 1001);
    // 1,000 - 600 taken + 500 added = 900.
    EXPECT_EQ(QueueUsed(), 900);
    // Each record has its own name, so nothing is joined and each take returns exactly one.
    for (int i = 600; i < 1500; ++i) {
        ASSERT_TRUE(QueueTake(fn, data));
        EXPECT_EQ(fn, QString::number(i));
        EXPECT_EQ(data, QByteArray::number(i));
    }
    EXPECT_FALSE(QueueTake(fn, data));
    EXPECT_EQ(QueHolding(), 0);
}

TEST_F(Queue, JoinsOnlyTheUnbrokenRunOfTheHeadFile) {
    QueueAdd(QStringLiteral("A"), QByteArray("1"));
    // The explicit length keeps the zero byte, which must survive the joining.
    QueueAdd(QStringLiteral("A"), QByteArray("2\0", 2));
    QueueAdd(QStringLiteral("B"), QByteArray("3"));
    QueueAdd(QStringLiteral("a"), QByteArray("4")); // names compare with case
    QueueAdd(QStringLiteral("A"), QByteArray("5"));
    QString fn;
    QByteArray data;
    // The last "A" stays separate although the name was seen before: joining it to the first would
    // put its bytes ahead of those of B and a.
    const std::pair<const char*, QByteArray> expected[] = {
        {"A", QByteArray("12\0", 3)}, {"B", "3"}, {"a", "4"}, {"A", "5"}};
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(QueueTake(fn, data));
        EXPECT_EQ(fn, QString::fromUtf8(name));
        EXPECT_EQ(data, bytes);
    }
    EXPECT_FALSE(QueueTake(fn, data));
}

TEST_F(Queue, ResetDiscardsEverything) {
    QueueAdd(QStringLiteral("A"), QByteArray("abc"));
    QueueReset();
    EXPECT_EQ(QueueUsed(), 0);
    EXPECT_EQ(QueHolding(), 0);
    QString fn;
    QByteArray data;
    EXPECT_FALSE(QueueTake(fn, data));
}

namespace {
QByteArray Joined(const TCaptureRun& run) {
    QByteArray bytes;
    for (const QByteArray& piece : run.pieces)
        bytes += piece;
    // The offset counts bytes already consumed from the first piece, which is kept whole rather
    // than cut.
    return bytes.mid(run.offset);
}
} // namespace

TEST_F(Queue, RunsComeOutUnjoinedWithTheSameBoundaries) {
    QueueAdd(QStringLiteral("A"), QByteArray("12"));
    QueueAdd(QStringLiteral("A"), QByteArray());
    QueueAdd(QStringLiteral("A"), QByteArray("34"));
    QueueAdd(QStringLiteral("B"), QByteArray("5"));
    QueueAdd(QStringLiteral("B"), QByteArray());
    TCaptureRun run;
    ASSERT_TRUE(QueueTakeRun(run));
    EXPECT_EQ(run.fn, QStringLiteral("A"));
    EXPECT_EQ(run.pieces.size(), 2u); // an empty chunk needs no piece
    EXPECT_EQ(Joined(run), QByteArray("1234"));
    EXPECT_EQ(run.bytes, 4);
    // Only the "5" of B is left, but B still occupies two slots because its empty chunk is a
    // record too.
    EXPECT_EQ(QueHolding(), 1);
    EXPECT_EQ(QueueUsed(), 2);
    ASSERT_TRUE(QueueTakeRun(run));
    EXPECT_EQ(run.fn, QStringLiteral("B"));
    EXPECT_EQ(Joined(run), QByteArray("5"));
    EXPECT_FALSE(QueueTakeRun(run));
    EXPECT_TRUE(run.fn.isEmpty());
    EXPECT_EQ(run.bytes, 0);
    EXPECT_EQ(QueHolding(), 0);
}

TEST(CaptureRun, ConsumeAndAppendKeepTheRestInOrder) {
    TCaptureRun run;
    run.fn = QStringLiteral("A");
    for (const char* piece : {"abc", "de", "fghi"})
        run.Append(QByteArray(piece));
    // Uses up "abc" and the "d" of "de", leaving "e" + "fghi" = 5 bytes.
    run.Consume(4); // into the second piece
    EXPECT_EQ(Joined(run), QByteArray("efghi"));
    EXPECT_EQ(run.bytes, 5);
    TCaptureRun later;
    later.Append(QByteArray("jkl"));
    later.Append(QByteArray("mn"));
    later.Consume(1);
    // The appended run has an offset of its own: its consumed "j" must not come back, so 5 + 4 = 9
    // bytes result.
    run.Append(std::move(later));
    EXPECT_EQ(Joined(run), QByteArray("efghiklmn"));
    EXPECT_EQ(run.bytes, 9);
    run.Consume(9);
    EXPECT_TRUE(run.pieces.empty());
    // A leftover offset would hide the first bytes of whatever is appended next.
    EXPECT_EQ(run.offset, 0);
}
