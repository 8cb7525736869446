/*
 * Runs the finishing of one hour's capture against real files and checks both the returned result
 * and what is left on disk. A test writes the capture, usually renames it to its closing name,
 * then calls FinishHourFile, which turns the closing file into a gzip member or, where that fails,
 * puts the bytes back under the capture name. Some tests call it again for a second part, so
 * repeated and interrupted work is covered too. Expected hashes are of the uncompressed bytes,
 * whichever file ends up holding them.
 */
#include "HourFinish.h"
#include "ArchiveFixture.h"
#include "TGzipper.h"

class HourFinish : public ArchiveFolder {
protected:
    void SetUp() override {
        cap = Path(QStringLiteral("kx9_060a_2026.cap"));
        closing = ClosingFileOf(cap);
        gz = GzipFileOf(cap);
    }
    // What the window does when it hands out a compression: move the bytes aside first.
    void MoveAside() { ASSERT_TRUE(QFile::rename(cap, closing)); }
    // Hidden files are listed too, so comparing this list with a single name also shows that no
    // closing or temporary file was left behind; folders are not listed.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QString cap, closing, gz;
};

TEST_F(HourFinish, PlainFileIsHashedWhole) {
    const QByteArray bytes = Pattern(700000, 1);
    Write(cap, bytes);
    const TFinishResult r = FinishHourFile(TFinishTask{cap, false, -1});
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.finalFile, cap);
    EXPECT_EQ(r.bytes, bytes.size());
    EXPECT_EQ(r.sha256, Sha256Hex(bytes));
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(Read(cap), bytes);
}

TEST_F(HourFinish, AnHourWithoutFileIsDoneWithNone) {
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, -1});
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.finalFile.isEmpty());
    EXPECT_EQ(r.bytes, 0);
    EXPECT_TRUE(Files().isEmpty());
}

TEST_F(HourFinish, CompressesIntoAMemberAndRemovesTheSourceOnlyAfterwards) {
    const QByteArray bytes = Pattern(600000, 2) + QByteArray(300000, 'x');
    Write(cap, bytes);
    MoveAside();
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, -1});
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(r.finalFile, gz);
    EXPECT_EQ(r.bytes, bytes.size());
    EXPECT_EQ(r.sha256, Sha256Hex(bytes));
    EXPECT_EQ(r.compressedFrom, bytes.size());
    EXPECT_EQ(r.compressedTo, QFileInfo(gz).size());
    EXPECT_EQ(Gunzip(gz), bytes);
    EXPECT_EQ(Members(gz), 1);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("kx9_060a_2026.cap.gz")});
}

TEST_F(HourFinish, ASecondPartOfTheHourBecomesASecondMemberAndTheHashCoversBoth) {
    const QByteArray first = Pattern(100000, 3);
    const QByteArray second = Pattern(50000, 4);
    Write(cap, first);
    MoveAside();
    ASSERT_TRUE(FinishHourFile(TFinishTask{cap, true, -1}).done);
    const qint64 gzBefore = QFileInfo(gz).size();
    Write(cap, second);
    MoveAside();
    // The third value is the archive's size before this part was handed out, with -1 for no
    // archive. The result speaks for the whole hour, 100,000 + 50,000 = 150,000 bytes, not just
    // for the member added here.
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, gzBefore});
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(r.bytes, first.size() + second.size());
    EXPECT_EQ(r.sha256, Sha256Hex(first + second));
    EXPECT_EQ(Members(gz), 2);
    EXPECT_EQ(Gunzip(gz), first + second);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("kx9_060a_2026.cap.gz")});
}

TEST_F(HourFinish, RunAgainAfterTheMemberLandedDoesNotAddItTwice) {
    const QByteArray bytes = Pattern(80000, 5);
    Write(cap, bytes);
    MoveAside();
    // Interrupted after the new file took its name but before its source was removed.
    QString error;
    ASSERT_TRUE(TGzipper::WriteWithMember(QString(), closing, bytes.size(), gz, nullptr, error)) << error.toStdString();
    ASSERT_TRUE(QFile::exists(closing));
    // -1 says there was no archive at the start, so the one found now already holds this source.
    // The call hashes it and removes the source; compressed stays false because no member was
    // added.
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, -1});
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(Members(gz), 1);
    EXPECT_EQ(r.sha256, Sha256Hex(bytes));
    EXPECT_EQ(r.finalFile, gz);
    EXPECT_FALSE(QFile::exists(closing));
}

TEST_F(HourFinish, RunAgainBeforeTheMemberLandedRedoesItAndClearsALeftoverTemporary) {
    const QByteArray old = Pattern(1000, 6);
    Write(cap, old);
    MoveAside();
    ASSERT_TRUE(FinishHourFile(TFinishTask{cap, true, -1}).done);
    const qint64 gzBefore = QFileInfo(gz).size();
    const QByteArray bytes = Pattern(2000, 7);
    Write(cap, bytes);
    MoveAside();
    Write(gz + QStringLiteral(".tmp"), "half a member");
    // The archive still has its size from before the hand-out, so the second member never landed
    // and has to be written now, despite the stale temporary file.
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, gzBefore});
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(Gunzip(gz), old + bytes);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("kx9_060a_2026.cap.gz")});
}

TEST_F(HourFinish, ABrokenOldArchiveIsLeftAloneAndTheHourStaysUncompressed) {
    // The length is given because the literal holds a zero byte: 11 characters and the terminating
    // null make 12, the same 12 handed to the task as the archive's size.
    Write(gz, QByteArray("\x1f\x8b\x08\x00garbage", 12));
    const QByteArray bytes = Pattern(5000, 8);
    Write(cap, bytes);
    MoveAside();
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, 12});
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.compressed);
    // The closing file goes back to its capture name. The hour still counts as done, only
    // uncompressed, and the reason lands in problems.
    EXPECT_EQ(r.finalFile, cap);
    EXPECT_EQ(r.sha256, Sha256Hex(bytes));
    EXPECT_FALSE(r.problems.isEmpty());
    EXPECT_EQ(Read(cap), bytes);
    EXPECT_EQ(Read(gz), QByteArray("\x1f\x8b\x08\x00garbage", 12));
    EXPECT_FALSE(QFile::exists(closing));
}

TEST_F(HourFinish, LateBytesUnderTheNameKeepTheFailedSourceAsideForLater) {
    Write(gz, "not gzip at all");
    Write(cap, "first");
    MoveAside();
    Write(cap, "late");
    // 15 is the length of the text in the archive. The capture name is taken by the late bytes, so
    // giving the source back would overwrite them; it stays under the closing name and the hour is
    // not done.
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, 15});
    EXPECT_FALSE(r.done);
    EXPECT_EQ(Read(closing), QByteArray("first"));
    EXPECT_EQ(Read(cap), QByteArray("late"));
}

TEST_F(HourFinish, CancelledWorkLeavesTheSourceAndNoTemporary) {
    Write(cap, Pattern(3 * 1024 * 1024, 9));
    MoveAside();
    // Set before the call, so the work has to stop when it looks at the flag; the closing file
    // must survive for a later run.
    std::atomic<bool> cancel{true};
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, -1}, &cancel);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("kx9_060a_2026.cap.closing")});
}

TEST_F(HourFinish, AlreadyCompressedHourIsHashedFromItsArchive) {
    const QByteArray bytes = Pattern(4000, 10);
    Write(cap, bytes);
    MoveAside();
    ASSERT_TRUE(FinishHourFile(TFinishTask{cap, true, -1}).done);
    for (const bool gzip : {true, false}) {
        const TFinishResult r = FinishHourFile(TFinishTask{cap, gzip, QFileInfo(gz).size()});
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.finalFile, gz);
        EXPECT_EQ(r.sha256, Sha256Hex(bytes));
    }
}

TEST_F(HourFinish, InflateRejectsWhatIsNotACompleteArchive) {
    Write(cap, Pattern(100000, 11));
    MoveAside();
    ASSERT_TRUE(FinishHourFile(TFinishTask{cap, true, -1}).done);
    const QByteArray whole = Read(gz);
    // Gzip ends a member with a 4-byte checksum and a 4-byte length, so dropping 4 bytes takes
    // away just the length. XOR with 0x40 turns one bit, so the byte in the middle is sure to
    // differ.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"cut short", whole.left(whole.size() / 2)},
        {"trailer missing", whole.left(whole.size() - 4)},
        {"garbage after a member", whole + "xyz"},
        {"flipped byte",
         [&] {
             QByteArray b = whole;
             b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x40);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        Write(gz, c.bytes);
        qint64 n = 0;
        QString error;
        EXPECT_FALSE(TGzipper::Inflate(gz, nullptr, n, error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST_F(HourFinish, AnArchiveThatCannotBeWrittenLeavesTheHourUncompressed) {
    const QByteArray bytes = Pattern(5000, 12);
    Write(cap, bytes);
    MoveAside();
    // A folder where the temporary file should go: its creation fails even for root.
    ASSERT_TRUE(QDir().mkpath(gz + QStringLiteral(".tmp")));
    const TFinishResult r = FinishHourFile(TFinishTask{cap, true, -1});
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(r.finalFile, cap);
    EXPECT_EQ(r.sha256, Sha256Hex(bytes));
    EXPECT_FALSE(QFile::exists(gz));
    EXPECT_EQ(Read(cap), bytes);
}
