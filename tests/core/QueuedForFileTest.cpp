#include <gtest/gtest.h>

#include "CaptureBacklog.h"
#include "support/QtPrinters.h"
#include "uPacket.h"

// Whether bytes of a file still wait to be written, in the ring or in the backlog of failed writes.
class QueuedForFile : public ::testing::Test {
protected:
    void SetUp() override {
        QueueReset();
        BacklogReset();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(QueuedForFile, RingHoldsAFileUntilItsLastRecordIsTakenAcrossTheWrap) {
    // Put the ring's ends near slot 1000 so the records wrap to slot 0.
    for (int i = 0; i < 998; ++i)
        ASSERT_TRUE(QueueAdd(QStringLiteral("old"), QByteArray(1, 'x')));
    QString fn;
    QByteArray data;
    ASSERT_TRUE(QueueTake(fn, data));
    EXPECT_FALSE(QueueHolds(QStringLiteral("a")));
    ASSERT_TRUE(QueueAdd(QStringLiteral("a"), "1"));
    ASSERT_TRUE(QueueAdd(QStringLiteral("b"), "2"));
    ASSERT_TRUE(QueueAdd(QStringLiteral("b"), "3")); // lands in slot 0
    EXPECT_TRUE(QueueHolds(QStringLiteral("a")));
    EXPECT_TRUE(QueueHolds(QStringLiteral("b")));
    EXPECT_FALSE(QueueHolds(QStringLiteral("A"))); // names compare exactly
    ASSERT_TRUE(QueueTake(fn, data));
    EXPECT_FALSE(QueueHolds(QStringLiteral("a")));
    EXPECT_TRUE(QueueHolds(QStringLiteral("b")));
    ASSERT_TRUE(QueueTake(fn, data));
    EXPECT_FALSE(QueueHolds(QStringLiteral("b")));
}

TEST_F(QueuedForFile, BacklogHoldsAFileUntilAllItsBytesAreWritten) {
    TCaptureRun run;
    run.fn = QStringLiteral("a");
    run.Append(QByteArray("1234"));
    BacklogAppend(std::move(run));
    EXPECT_TRUE(BacklogHolds(QStringLiteral("a")));
    EXPECT_FALSE(BacklogHolds(QStringLiteral("b")));
    BacklogConsumeFront(3);
    EXPECT_TRUE(BacklogHolds(QStringLiteral("a")));
    BacklogConsumeFront(1);
    EXPECT_FALSE(BacklogHolds(QStringLiteral("a")));
}
