/*
 * Checks that archives written by TGzipper hold exactly the bytes asked for, by writing generated
 * sources to a temporary folder and reading them back. Content is compared through three
 * independent readers: the gzip command, zlib and TGzipper::Inflate. Further tests cover the
 * effect of the level, appending to an older archive, a source that is too short and the parsing
 * of the level setting. The generated data is seeded, so a failure can be repeated.
 */
#include "ArchiveFixture.h"
#include "ArchiveOptions.h"
#include "TGzipper.h"

#include <QProcess>
#include <QtEndian>

namespace {
// What a station sends: framed binary messages of a few kinds whose bodies change a little from one epoch to
// the next, so most of the stream repeats at short distances but no two messages are alike.
QByteArray StationLike(qsizetype size, quint32 seed) {
    // Whole epochs are added until the size is reached and the excess is cut off, so the last
    // message may end in the middle. A size of zero skips the loop and gives no bytes.
    QByteArray bytes;
    bytes.reserve(size + 512);
    QRandomGenerator random(seed);
    quint32 epoch = 0;
    while (bytes.size() < size) {
        for (quint16 kind : {1004, 1012, 1033, 1077, 1087}) {
            // The length depends on the kind alone: 1004 % 160 is 44, so that message has 84
            // bytes. The five kinds add up to 613 bytes, the distance at which a body repeats.
            const int length = 40 + kind % 160;
            QByteArray message(length, Qt::Uninitialized);
            message[0] = static_cast<char>(0xd3);
            // The length field leaves out the three bytes at the front (the marker and the field
            // itself) and the three at the end, so 84 is written as 78.
            qToBigEndian<quint16>(static_cast<quint16>(length - 6), message.data() + 1);
            qToBigEndian<quint16>(kind, message.data() + 3);
            qToBigEndian<quint32>(epoch, message.data() + 5);
            for (int i = 9; i < length - 3; ++i)
                message[i] = static_cast<char>((i * 7 + kind) & 0xff);
            // The offset runs from 9 to length - 4, so the header in front and the three closing
            // bytes are not touched.
            for (int i = 0; i < 4; ++i) // the few values that move
                message[9 + static_cast<int>(random.bounded(length - 12))] = static_cast<char>(random.generate());
            for (int i = length - 3; i < length; ++i)
                message[i] = static_cast<char>(random.generate());
            bytes += message;
        }
        ++epoch;
    }
    bytes.truncate(size);
    return bytes;
}

// The system's own decompressor, not the program's or zlib's reading code.
QByteArray GzipDecompressed(const QString& path, bool& ok) {
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    // The exit code is looked at only after the process has finished; a command that cannot start
    // or takes over a minute also sets ok to false.
    ok = gzip.waitForFinished(60000) && gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0;
    return gzip.readAllStandardOutput();
}
} // namespace

class Gzipper : public ArchiveFolder {};

// Sizes around the member size, so the cut between members is crossed, met exactly and missed by one.
TEST_F(Gzipper, MembersOfEveryLevelReadBackWholeThroughGzipAndZlib) {
    const qint64 member = TGzipper::MemberBytes;
    const struct {
        const char* kind;
        qint64 size;
        int level;
    } cases[] = {
        {"station", 0, TGzipper::DefaultLevel},
        {"station", 1, 1},
        {"station", 300000, 1},
        {"station", member, 6},
        {"station", member + 1, 9},
        {"station", 2 * member + 4097, 12},
        {"random", 1000, 12},
        {"random", member - 1, 1},
        {"random", member + 70000, 6},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.kind) + " size " + std::to_string(c.size) + " level " + std::to_string(c.level);
        // Random bytes hardly compress while station-like ones do, so members are written from
        // both kinds of input.
        const QByteArray bytes = qstrcmp(c.kind, "random") == 0 ? Pattern(c.size, 11) : StationLike(c.size, 12);
        const QString source = Path(QStringLiteral("source.cap"));
        const QString gz = Path(QStringLiteral("source.cap.gz"));
        // A longer source shows that no byte past `size` is taken.
        Write(source, bytes + "tail");
        // This hash is compared with one of the uncompressed source bytes, without the tail, so it
        // must not cover the compressed output.
        TSha256 hash;
        QString error;
        ASSERT_TRUE(TGzipper::WriteWithMember(QString(), source, c.size, gz, &hash, error, nullptr, c.level))
            << what << ' ' << error.toStdString();
        EXPECT_EQ(hash.result().toHex(), Sha256Hex(bytes)) << what;
        bool ok = false;
        EXPECT_EQ(GzipDecompressed(gz, ok), bytes) << what;
        EXPECT_TRUE(ok) << what;
        EXPECT_EQ(Gunzip(gz, &ok), bytes) << what;
        EXPECT_TRUE(ok) << what;
        // The expected count is the size divided by the member size, rounded up: member + 1 bytes
        // need 2 members and 2 * member + 4097 need 3. An empty source gives 0 by that sum, but
        // one member is still expected.
        EXPECT_EQ(Members(gz), qMax<qint64>(1, (c.size + member - 1) / member)) << what;
        TSha256 back;
        // Starting at -1 makes the empty case meaningful, as Inflate has to set the count to 0
        // itself.
        qint64 backBytes = -1;
        ASSERT_TRUE(TGzipper::Inflate(gz, &back, backBytes, error)) << what << ' ' << error.toStdString();
        EXPECT_EQ(backBytes, c.size) << what;
        EXPECT_EQ(back.result().toHex(), Sha256Hex(bytes)) << what;
    }
}

// Data like a station's must shrink, and more at a higher level; a level that is ignored would not show this.
TEST_F(Gzipper, StationLikeBytesShrinkMoreAtAHigherLevel) {
    const QByteArray bytes = StationLike(2 * 1024 * 1024, 21);
    const QString source = Path(QStringLiteral("station.cap"));
    Write(source, bytes);
    qint64 sizes[2] = {};
    // These are the two ends of the accepted range, where the difference in size should show most
    // clearly.
    const int levels[2] = {1, 12};
    for (int i = 0; i < 2; ++i) {
        const QString gz = Path(QStringLiteral("station-%1.cap.gz").arg(levels[i]));
        QString error;
        ASSERT_TRUE(TGzipper::WriteWithMember(QString(), source, bytes.size(), gz, nullptr, error, nullptr, levels[i]))
            << error.toStdString();
        sizes[i] = QFileInfo(gz).size();
        EXPECT_EQ(Gunzip(gz), bytes) << levels[i];
    }
    EXPECT_LT(sizes[0], bytes.size() / 2);
    EXPECT_LT(sizes[1], sizes[0]);
}

// The old archive is passed in and the result goes to another path. Since the two writes use
// different levels and the same source path, the prefix check shows that the old bytes were copied
// as they were, not compressed again.
TEST_F(Gzipper, ANewMemberFollowsTheOldArchiveUnchanged) {
    const QByteArray first = StationLike(100000, 31);
    // Five bytes over the member size make the added data itself span two members.
    const QByteArray second = Pattern(TGzipper::MemberBytes + 5, 32);
    const QString source = Path(QStringLiteral("a.cap"));
    const QString old = Path(QStringLiteral("old.cap.gz"));
    const QString gz = Path(QStringLiteral("a.cap.gz"));
    Write(source, first);
    QString error;
    ASSERT_TRUE(TGzipper::WriteWithMember(QString(), source, first.size(), old, nullptr, error, nullptr, 3));
    Write(source, second);
    ASSERT_TRUE(TGzipper::WriteWithMember(old, source, second.size(), gz, nullptr, error, nullptr, 9))
        << error.toStdString();
    EXPECT_TRUE(Read(gz).startsWith(Read(old)));
    bool ok = false;
    EXPECT_EQ(GzipDecompressed(gz, ok), first + second);
    EXPECT_TRUE(ok);
}

// Asking for 1001 bytes of 1000 is the smallest possible shortfall. The text of the error is
// checked too, so a failure for some other reason does not pass.
TEST_F(Gzipper, ASourceShorterThanAskedIsAnErrorNotAShortArchive) {
    const QString source = Path(QStringLiteral("short.cap"));
    Write(source, Pattern(1000, 41));
    TSha256 hash;
    QString error;
    EXPECT_FALSE(
        TGzipper::WriteWithMember(QString(), source, 1001, Path(QStringLiteral("short.cap.gz")), &hash, error));
    EXPECT_TRUE(error.contains(QStringLiteral("shorter than expected"))) << error.toStdString();
}

// Validity and level are checked separately because "06" and a rejected text both end at level 6.
// CheckGzipLevel returns an empty text when it accepts the input.
TEST(GzipLevel, IsAWholeNumberFromOneToTwelveAndAnythingElseMeansTheDefault) {
    const struct {
        const char* text;
        bool valid;
        int level;
    } cases[] = {
        {"1", true, 1},   {"12", true, 12}, {" 9 ", true, 9}, {"06", true, 6},  {"0", false, 6},
        {"13", false, 6}, {"-1", false, 6}, {"", false, 6},   {"5x", false, 6}, {"1.5", false, 6},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(CheckGzipLevel(text).isEmpty(), c.valid) << c.text;
        TArchiveOptions options;
        options.gzipLevel = text;
        EXPECT_EQ(options.GzipLevel(), c.level) << c.text;
    }
}
