#include "FrameChecks.h"
#include "TFrameScanner.h"
#include "RealSamples.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

QByteArray Sample(const char* name) {
    return samples::Read(QString::fromLatin1(name));
}

struct TSample {
    const char* name;
    qint64 rtcm, ubx, nmea;
    qsizetype leading;   // the bytes of a cut frame the log begins with
    qsizetype trailing;  // the bytes after the last frame
    qsizetype heldAtEnd; // of those, the head of a frame the log stops inside
};

// The counts were found with a scan of our own written apart from the scanner, and the RTCM 3 ones match
// gpsdecode's (see below).
const std::vector<TSample> Samples = {
    {"rtcm3-2.log", 199, 0, 0, 102, 1, 0},
    {"rtcm3.2.log", 192, 0, 0, 344, 0, 0},
    {"ublox-zed-f9t-rtcm3.log", 182, 136, 0, 0, 89, 89},
    {"ublox-zed-f9p_hpg1.11.log", 0, 196, 264, 377, 0, 0},
};

std::map<int, int> RtcmMessageCounts(const std::vector<TFrame>& found) {
    std::map<int, int> counts;
    for (const TFrame& frame : found)
        if (frame.protocol == TProtocol::Rtcm3 && frame.bytes.size() >= 8)
            ++counts[(quint8(frame.bytes[3]) << 4) | (quint8(frame.bytes[4]) >> 4)];
    return counts;
}

TEST(FrameScannerOnRealStreams, FindsEveryFrameWithNoBadOnesAfterTheCutHead) {
    for (const TSample& sample : Samples) {
        SCOPED_TRACE(sample.name);
        const QByteArray stream = Sample(sample.name);
        ASSERT_FALSE(stream.isEmpty());
        // In the pieces a socket might hand over, and one byte at a time.
        for (const qsizetype piece : {qsizetype(1460), qsizetype(1)}) {
            TFrameScanner scanner;
            const std::vector<TFrame> found =
                frames::FeedInPieces(scanner, stream.mid(sample.leading), std::vector<qsizetype>(stream.size(), piece));
            EXPECT_EQ(scanner.Frames(TProtocol::Rtcm3), sample.rtcm);
            EXPECT_EQ(scanner.Frames(TProtocol::Ubx), sample.ubx);
            EXPECT_EQ(scanner.Frames(TProtocol::Nmea), sample.nmea);
            EXPECT_EQ(scanner.Bad(TProtocol::Rtcm3) + scanner.Bad(TProtocol::Ubx) + scanner.Bad(TProtocol::Nmea), 0);
            EXPECT_EQ(scanner.UnframedBytes(), sample.trailing - sample.heldAtEnd);
            EXPECT_EQ(scanner.Held(), sample.heldAtEnd);
            for (const TFrame& frame : found)
                ASSERT_TRUE(frames::PassesItsCheck(frame));
            scanner.Reset();
            EXPECT_EQ(scanner.UnframedBytes(), sample.trailing);
        }
    }
}

TEST(FrameScannerOnRealStreams, ACutHeadIsUnframedAndHidesNoFrame) {
    for (const TSample& sample : Samples) {
        SCOPED_TRACE(sample.name);
        const QByteArray stream = Sample(sample.name);
        TFrameScanner scanner;
        frames::FeedInPieces(scanner, stream, {stream.size()});
        scanner.Reset();
        EXPECT_EQ(scanner.Frames(TProtocol::Rtcm3), sample.rtcm);
        EXPECT_EQ(scanner.Frames(TProtocol::Ubx), sample.ubx);
        EXPECT_EQ(scanner.Frames(TProtocol::Nmea), sample.nmea);
        EXPECT_EQ(scanner.UnframedBytes(), sample.leading + sample.trailing);
    }
}

// gpsdecode prints invalid JSON for some message types, so its lines are only searched as text.
std::map<int, int> GpsdecodeCounts(const QString& program, const QByteArray& stream) {
    std::map<int, int> counts;
    static const QRegularExpression type(QStringLiteral("\"class\":\"RTCM3\".*?\"type\":(\\d+)"));
    for (const QByteArray& line : samples::GpsdecodeLines(program, stream)) {
        const QRegularExpressionMatch match = type.match(QString::fromUtf8(line));
        if (match.hasMatch())
            ++counts[match.captured(1).toInt()];
    }
    return counts;
}

TEST(FrameScannerOnRealStreams, RtcmMessageCountsMatchGpsdecode) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gpsdecode"));
    if (program.isEmpty())
        GTEST_SKIP() << "gpsdecode is not installed (Debian package gpsd-clients, listed in packages.txt)";
    for (const TSample& sample : Samples) {
        if (sample.rtcm == 0)
            continue;
        SCOPED_TRACE(sample.name);
        const QByteArray stream = Sample(sample.name);
        TFrameScanner scanner;
        const std::map<int, int> ours = RtcmMessageCounts(frames::FeedInPieces(scanner, stream, {stream.size()}));
        const std::map<int, int> theirs = GpsdecodeCounts(program, stream);
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}

} // namespace
