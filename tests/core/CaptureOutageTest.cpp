/*
 * Drives received chunks towards capture files that refuse them, then checks the bytes on disk,
 * the bytes held and the exact log lines. Receive puts a chunk in the ring, FlushCycle moves the
 * ring towards the file, and what cannot be written waits in the backlog for a later cycle. The
 * ring, the backlog and BacklogLimit outlive a single test, so the fixture clears them after each
 * one. Tests advance the clock by hand, which lets them compare the outage lengths in the log as
 * fixed text.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "support/Pattern.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"
#include "support/TestClock.h"

#include "CaptureBacklog.h"
#include "CaptureFlow.h"
#include "uPacket.h"
#include "support/CaptureState.h"

namespace {
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so tests that must tell a missing file from an
    // empty one ask QFile::exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Capture files that cannot be written for a while: the bytes must wait and then arrive exactly once, in order.
class Outage : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCaptureState();
        // The folder "sub" is not made here. Its name stays free for BlockFolder, and once
        // unblocked the flush has to create the folder itself.
        name = dir.filePath(QStringLiteral("sub/site301a_2024.cap"));
    }
    void TearDown() override {
        QueueReset();
        BacklogReset();
        // One test lowers this global to 1000; left that way, it would cut the backlogs of the
        // tests after it.
        BacklogLimit = DefaultBacklogLimit;
    }

    void Receive(const QByteArray& bytes) {
        QueueReceivedChunk(bytes, name, fields, timer);
    }
    // A regular file where the capture folder should be: opening fails even for root.
    void BlockFolder() {
        QFile blocker(dir.filePath(QStringLiteral("sub")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    void UnblockFolder() { ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("sub")))); }
    QStringList Lines(const char* prefix) const { return log.Matching(QString::fromUtf8(prefix)); }

    TestClock clock{Utc(2024, 10, 27, 0, 30)}; // outage times are told in whole seconds
    QTemporaryDir dir;
    QString name;
    TVantrelFields fields;
    QTimer timer;
    RecordingLog log;
};

// Lowers the file-size limit and ignores the signal that would end the process, so a write stops short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        // Ignored before the limit drops, so no write can meet the low limit while the signal
        // still ends the process. With it ignored, a write at the limit fails with EFBIG instead.
        FOldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = FOld;
        // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard
        // limit again, and the destructor has to restore the old values.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler does, for the same reason the constructor works
        // in the opposite order.
        setrlimit(RLIMIT_FSIZE, &FOld);
        signal(SIGXFSZ, FOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FOld{};
    sighandler_t FOldHandler;
};
} // namespace

TEST_F(Outage, FolderBrieflyAFile_BytesArriveOnceInOrderWhenItIsBack) {
    BlockFolder();
    const QByteArray a = Pattern(3000, 1), b = Pattern(5, 2), c = Pattern(70000, 3);
    Receive(a);
    Receive(b);
    FlushCycle(fields, timer);
    EXPECT_EQ(BacklogHolding(), 3005);
    EXPECT_EQ(timer.interval(), RetryFlushMs); // a share that dropped out for seconds is back soon
    EXPECT_TRUE(timer.isActive());
    clock.Advance(1);
    Receive(c);
    FlushCycle(fields, timer);
    EXPECT_EQ(timer.interval(), LazyFlushMs); // then no faster than the normal cadence
    clock.Advance(15);
    FlushCycle(fields, timer);
    EXPECT_FALSE(QFile::exists(name));
    // Three cycles have failed by now but the outage is told once, with the 3,005 bytes held at
    // its first failure; the 70,000 of c that joined later are not in the line.
    EXPECT_EQ(Lines("?"), QStringList(QStringLiteral("?Exception flushing data to file ") + name +
                                      QStringLiteral(", 3,005 bytes held for retry: EInOutError, Msg: Cannot "
                                                     "create folder ") +
                                      dir.filePath(QStringLiteral("sub/: ")) + dir.filePath(QStringLiteral("sub")) +
                                      QStringLiteral(" is not a folder")));

    UnblockFolder();
    clock.Advance(4);
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), a + b + c);
    EXPECT_EQ(BacklogHolding(), 0);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(log.Lines.size(), 2);
    // The outage counts from the first failed flush: 1 + 15 + 4 = 20 s. The bytes are all that
    // waited, 3,000 + 5 + 70,000.
    EXPECT_EQ(log.Lines.value(1), QStringLiteral("Held capture data written after 20 s, 73,005 bytes"));
    Receive("d");
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), a + b + c + "d");
    EXPECT_EQ(log.Lines.size(), 2);
}

TEST_F(Outage, EmptyChunkDuringAnOutageCreatesItsFileAfterwards) {
    BlockFolder();
    // A chunk of no bytes still has to leave a record behind: BacklogHolding could not show it,
    // yet the file must exist once the folder can be made.
    Receive(QByteArray());
    FlushCycle(fields, timer);
    EXPECT_EQ(Lines("?Exception flushing data to file ").size(), 1);
    UnblockFolder();
    FlushCycle(fields, timer);
    EXPECT_TRUE(QFile::exists(name));
    EXPECT_EQ(Lines("?").size(), 1);
    EXPECT_EQ(log.Lines.value(1), QStringLiteral("Held capture data written after 0 s, 0 bytes"));
}

TEST_F(Outage, FullRingDuringAnOutageKeepsEveryChunk) {
    BlockFolder();
    QByteArray expected;
    for (int i = 0; i < 1000; ++i) {
        // Each chunk is its number and a comma ("0,1,2,..."), so a lost, repeated or swapped chunk
        // changes the final text.
        const QByteArray chunk = QByteArray::number(i) + ',';
        ASSERT_TRUE(QueueAdd(name, chunk));
        expected += chunk;
    }
    Receive("last");
    expected += "last";
    EXPECT_TRUE(Lines("Unable to que").isEmpty());
    // The ring took 1000 records, and now holds just "last": the earlier ones had to leave it to
    // make room, and with the folder blocked they can only wait in the backlog.
    EXPECT_EQ(QueueUsed(), 1);
    UnblockFolder();
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), expected);
}

TEST_F(Outage, FullDevice_BytesWaitUntilTheFileCanTakeThem) {
    const QString link = dir.filePath(QStringLiteral("site301a_2024.cap"));
    // /dev/full can be opened, but writing to it fails with ENOSPC. This outage therefore begins
    // at the write, where the blocked folder stops the flush before a file is open.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), link));
    name = link;
    const QByteArray a = Pattern(5000, 4), b = Pattern(100, 5);
    Receive(a);
    FlushCycle(fields, timer);
    Receive(b);
    FlushCycle(fields, timer);
    EXPECT_EQ(BacklogHolding(), 5100);
    EXPECT_EQ(Lines("?"), QStringList(QStringLiteral("?Exception flushing data to file ") + name +
                                      QStringLiteral(", 5,000 bytes held for retry: EInOutError, Msg: Cannot write ") +
                                      name + QStringLiteral(": No space left on device")));
    ASSERT_TRUE(QFile::remove(link)); // room again: the name now makes a plain file
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), a + b);
}

TEST_F(Outage, ShortWrite_TheRestFollowsWithoutRepeatingWhatWasWritten) {
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    const QByteArray a = Pattern(2500, 6), b = Pattern(1500, 7);
    Receive(a);
    Receive(b);
    {
        FileSizeLimit limit(1000);
        FlushCycle(fields, timer);
        EXPECT_EQ(ReadAll(name).size(), 1000);
        // Of 2,500 + 1,500 bytes the file took 1,000, so the cut falls inside a: its last 1,500
        // bytes and the whole of b are held.
        EXPECT_EQ(BacklogHolding(), 3000);
        FlushCycle(fields, timer); // a retry at the limit adds nothing
        EXPECT_EQ(ReadAll(name).size(), 1000);
    }
    EXPECT_EQ(Lines("?"), QStringList(QStringLiteral("?Exception flushing data to file ") + name +
                                      QStringLiteral(", 3,000 bytes held for retry: EInOutError, Msg: Cannot write ") +
                                      name + QStringLiteral(": File too large")));
    // The limit is back to its old value here, as the block has ended. The 2.6 s show up as 3 s in
    // the log because the length is rounded, not cut.
    clock.Advance(2.6);
    FlushCycle(fields, timer);
    EXPECT_EQ(ReadAll(name), a + b);
    EXPECT_EQ(log.Lines.value(1), QStringLiteral("Held capture data written after 3 s, 3,000 bytes"));
}

TEST_F(Outage, BacklogOverItsBoundDropsExactlyTheOldestBytes) {
    BacklogLimit = 1000;
    BlockFolder();
    const QString other = dir.filePath(QStringLiteral("sub/site301b_2024.cap"));
    const QByteArray a = Pattern(600, 8), b = Pattern(700, 9), c = Pattern(1500, 10);
    Receive(a);
    FlushCycle(fields, timer);
    Receive(b);
    FlushCycle(fields, timer);
    // 600 + 700 = 1,300 bytes are 300 over the bound, so a loses its first 300 and b stays whole.
    EXPECT_EQ(BacklogHolding(), 1000);
    EXPECT_EQ(Lines("?Write backlog"),
              QStringList(QStringLiteral("?Write backlog over 1,000 bytes: dropped the oldest 300 bytes for ") + name));
    name = other;
    Receive(c);
    FlushCycle(fields, timer);
    EXPECT_EQ(BacklogHolding(), 1000);
    // The bound covers both files together: 1,000 + 1,500 is 1,500 too many. The first file's
    // 1,000 bytes are older and go first, then 500 from the start of c, with one line for each
    // file.
    EXPECT_EQ(
        Lines("?Write backlog").mid(1),
        QStringList({QStringLiteral("?Write backlog over 1,000 bytes: dropped the oldest 1,000 bytes for ") +
                         dir.filePath(QStringLiteral("sub/site301a_2024.cap")),
                     QStringLiteral("?Write backlog over 1,000 bytes: dropped the oldest 500 bytes for ") + other}));
    UnblockFolder();
    FlushCycle(fields, timer);
    // Nothing of the first file was left to write, so it is not even created.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("sub/site301a_2024.cap"))));
    EXPECT_EQ(ReadAll(other), c.mid(500));
    EXPECT_TRUE(Lines("?Exception flushing data to file ").size() == 1);
}
