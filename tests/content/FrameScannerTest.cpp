/*
 * Feeds TFrameScanner crafted, flooding, random and damaged streams and checks which frames come
 * out and how the other bytes are counted. The rule behind most tests is that framed, unframed and
 * held bytes add up to the stream, and that the way a stream is cut changes neither frames nor
 * counts. Cases supplies streams with known answers, and Scan runs one through a new scanner and
 * gathers a TResult to compare. Later tests run the vector and bytewise searches, and the folded
 * and table CRCs, against each other. The random generators have fixed seeds, so a failing round
 * can be run again.
 */
#include "FrameChecks.h"
#include "RealSamples.h"
#include "TFrameScanner.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace frames;

// Whole, valid frames that the tests join, cut and damage. R1 is 22 bytes (3 of header, 16 of
// payload, 3 of CRC) and U1 is 20 (6, 12 and 2).
const QByteArray R1 = Rtcm(QByteArray::fromHex("3ed00000c8eb3a0e2d81cc6a3d5e0e41"));
const QByteArray R2 = Rtcm(QByteArray::fromHex("4460012345678900000000000000000000000000000000000000000000aabb"));
const QByteArray U1 = Ubx(0x01, 0x07, QByteArray::fromHex("e8030000e40707010c000000"));
const QByteArray N1 = Nmea("GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,");
const QByteArray A1 = Nmea("AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0", '!');

QByteArray Flipped(QByteArray bytes, qsizetype at) {
    // An XOR changes the byte whatever it holds, which writing a fixed value would not.
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// An NMEA sentence of exactly `length` bytes, CR LF included, with a good checksum.
QByteArray NmeaOfLength(qsizetype length) {
    // The 12 are '$', the six of "GPTXT,", and '*', two digits, CR and LF, so 120 gives 108 times
    // 'x'. A length below 12 makes no sense here.
    return Nmea("GPTXT," + QByteArray(length - 12, 'x'));
}

struct TCounts {
    // The zeros let `{}` in the table of cases stand for no bad frames.
    qint64 rtcm = 0, ubx = 0, nmea = 0;
};

struct TCase {
    const char* what;
    QByteArray stream;
    std::vector<QByteArray> frames;
    TCounts bad;
    // Bytes that end up in no frame, those of a bad frame included: R1 with a broken CRC counts as
    // one bad frame and 22 unframed bytes.
    qint64 unframed;
};

std::vector<TCase> Cases() {
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    const QByteArray junk("abc\x00\xFF", 5);
    // The false starts test where the search goes on after a failure. D3 00 20 claims 32 bytes of
    // payload, 38 in all, which spans R1 and the first 13 bytes of U1. Once the CRC fails, only
    // the 3 bytes of the start are given up, and the search resumes right behind them. The 1100
    // bytes of 'z' in the next case make the stream longer than the 1029 bytes claimed, so that
    // the claim can be settled without ending the stream.
    return {
        {"one RTCM 3 frame", R1, {R1}, {}, 0},
        {"one UBX frame", U1, {U1}, {}, 0},
        {"one NMEA sentence", N1, {N1}, {}, 0},
        {"one sentence started by '!'", A1, {A1}, {}, 0},
        {"a mix back to back", R1 + U1 + N1 + R2 + A1, {R1, U1, N1, R2, A1}, {}, 0},
        {"junk around and between frames", junk + R1 + junk + N1 + junk, {R1, N1}, {}, 15},
        {"an NMEA sentence of the longest length accepted", NmeaOfLength(120), {NmeaOfLength(120)}, {}, 0},
        {"RTCM 3 with a bad CRC", Flipped(R1, R1.size() - 1), {}, {1, 0, 0}, R1.size()},
        {"RTCM 3 with a bad payload", Flipped(R1, 5), {}, {1, 0, 0}, R1.size()},
        {"RTCM 3 with reserved bits set", Rtcm(QByteArray(4, 'a')).replace(1, 1, "\x10"), {}, {1, 0, 0}, 10},
        {"UBX with a bad checksum", Flipped(U1, U1.size() - 2), {}, {0, 1, 0}, U1.size()},
        {"UBX with a bad class byte", Flipped(U1, 2), {}, {0, 1, 0}, U1.size()},
        {"NMEA with a bad checksum", N1.left(N1.size() - 3) + "0\r\n", {}, {0, 0, 1}, N1.size()},
        {"NMEA with a control character", Nmea("GPGGA,1\x01,2"), {}, {0, 0, 1}, Nmea("GPGGA,1\x01,2").size()},
        {"NMEA without CR", N1.left(N1.size() - 2) + "\n" + R1, {R1}, {0, 0, 1}, N1.size() - 1},
        {"NMEA with a non-hex checksum", "$GPX*G1\r\n" + U1, {U1}, {0, 0, 1}, 9},
        {"an NMEA sentence one byte too long", NmeaOfLength(121) + N1, {N1}, {0, 0, 1}, 121},
        // A false start's claimed length overlaps the real frames, which must still all be found.
        {"a false 0xD3 claiming the frames after it",
         QByteArray("\xD3\x00\x20", 3) + R1 + U1 + N1,
         {R1, U1, N1},
         {1, 0, 0},
         3},
        {"a false 0xD3 claiming the longest length",
         QByteArray("\xD3\x03\xFF", 3) + R1 + U1 + QByteArray(1100, 'z'),
         {R1, U1},
         {1, 0, 0},
         3 + 1100},
        {"a false UBX start claiming the frames after it",
         QByteArray("\xB5\x62\x01\x02\x30\x00", 6) + N1 + R1 + U1,
         {N1, R1, U1},
         {0, 1, 0},
         6},
        {"a lone 0xB5", QByteArray("\xB5", 1) + U1, {U1}, {0, 1, 0}, 1},
        {"a false '$' running into a sentence", "$GP" + N1 + R1, {N1, R1}, {0, 0, 1}, 3},
        {"a false '$' before binary frames", "$GP" + R1 + U1, {R1, U1}, {0, 0, 1}, 3},
        {"UBX longer than accepted",
         Ubx(0x02, 0x15, QByteArray(TFrameScanner::MaxUbxPayload + 1, 'u')) + R1,
         {R1},
         {0, 1, 0},
         TFrameScanner::MaxUbxLength + 1},
    };
}

struct TResult {
    std::vector<QByteArray> frames;
    TCounts bad;
    qint64 unframed;
    // Bytes the scanner still keeps after the last piece because they may yet become a frame. The
    // crafted cases expect none.
    qsizetype held;
    bool operator==(const TResult& o) const {
        return frames == o.frames && bad.rtcm == o.bad.rtcm && bad.ubx == o.bad.ubx && bad.nmea == o.bad.nmea &&
               unframed == o.unframed && held == o.held;
    }
};

TResult Scan(const QByteArray& stream, const std::vector<qsizetype>& pieces) {
    // A new scanner each time, so its counters start from nothing. It is not finished, so that
    // `held` shows what was left waiting.
    TFrameScanner scanner;
    TResult result;
    for (const TFrame& frame : FeedInPieces(scanner, stream, pieces)) {
        EXPECT_TRUE(PassesItsCheck(frame));
        result.frames.push_back(frame.bytes);
    }
    result.bad = {scanner.Bad(TProtocol::Rtcm3), scanner.Bad(TProtocol::Ubx), scanner.Bad(TProtocol::Nmea)};
    result.unframed = scanner.UnframedBytes();
    result.held = scanner.Held();
    // The scanner's own count of good frames must match the number it delivered.
    EXPECT_EQ(scanner.Frames(TProtocol::Rtcm3) + scanner.Frames(TProtocol::Ubx) + scanner.Frames(TProtocol::Nmea),
              qint64(result.frames.size()));
    return result;
}

TEST(FrameScanner, CraftedStreamsGiveTheirFramesAndCountsAtAnySplit) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const TResult expected{c.frames, c.bad, c.unframed, 0};
        const TResult whole = Scan(c.stream, {c.stream.size()});
        // The whole stream is compared field by field, so a failure names the value that differs.
        // The many splits after it use one comparison each.
        EXPECT_EQ(whole.frames, c.frames);
        EXPECT_EQ(whole.bad.rtcm, c.bad.rtcm);
        EXPECT_EQ(whole.bad.ubx, c.bad.ubx);
        EXPECT_EQ(whole.bad.nmea, c.bad.nmea);
        EXPECT_EQ(whole.unframed, c.unframed);
        EXPECT_EQ(whole.held, 0);
        // The round brackets matter: they make as many pieces of length 1 as the stream has bytes,
        // where braces would make a list of just two lengths.
        EXPECT_TRUE(Scan(c.stream, std::vector<qsizetype>(c.stream.size(), 1)) == expected) << "byte by byte";
        // Only the first split that differs is told, and the next case still runs.
        for (qsizetype first = 1; first < c.stream.size(); ++first)
            if (!(Scan(c.stream, {first}) == expected)) {
                ADD_FAILURE() << "split at " << first;
                break;
            }
    }
}

TEST(FrameScanner, FrameTypesMatchTheirProtocol) {
    TFrameScanner scanner;
    std::vector<TProtocol> protocols;
    const QByteArray stream = R1 + U1 + N1 + A1;
    scanner.Feed(stream.constData(), stream.size(), [&](const TFrame& f) { protocols.push_back(f.protocol); });
    // Sentences started by '$' and by '!' are both NMEA, hence two of them here.
    EXPECT_EQ(protocols, (std::vector<TProtocol>{TProtocol::Rtcm3, TProtocol::Ubx, TProtocol::Nmea, TProtocol::Nmea}));
    EXPECT_EQ(scanner.Frames(TProtocol::Rtcm3), 1);
    EXPECT_EQ(scanner.Frames(TProtocol::Ubx), 1);
    EXPECT_EQ(scanner.Frames(TProtocol::Nmea), 2);
}

TEST(FrameScanner, HeldBytesStayBoundedWhateverArrives) {
    struct TFlood {
        const char* what;
        QByteArray unit;
        // The most that may be held after a Feed. For a start that claims the longest length it is
        // one byte less than that length, as the last byte settles the frame.
        qsizetype bound;
    };
    // Two floods must be refused early. In a run of 0xD3 the second byte has reserved bits set, so
    // no length is ever waited for. A UBX length of FF FF is above what is accepted, which is
    // known once the six header bytes are there, so at most five are held.
    const std::vector<TFlood> floods = {
        {"0xD3 storm", QByteArray(1, char(0xD3)), 2},
        {"0xD3 0x00 storm", QByteArray("\xD3\x00", 2), TFrameScanner::MaxRtcmLength - 1},
        {"RTCM at the longest length, never ending", QByteArray("\xD3\x03\xFF", 3) + QByteArray(4000, 'r'),
         TFrameScanner::MaxRtcmLength - 1},
        {"UBX at the longest length accepted, never ending",
         QByteArray("\xB5\x62\x02\x15\x00\x20", 6) + QByteArray(20000, 'u'), TFrameScanner::MaxUbxLength - 1},
        {"UBX at the longest length of its field", QByteArray("\xB5\x62\x02\x15\xFF\xFF", 6), 5},
        {"'$' with no end", "$GPGGA," + QByteArray(5000, 'n'), TFrameScanner::MaxNmeaLength - 1},
        {"'$' storm", QByteArray(1, '$'), TFrameScanner::MaxNmeaLength - 1},
    };
    for (const TFlood& flood : floods) {
        SCOPED_TRACE(flood.what);
        TFrameScanner scanner;
        qsizetype most = 0;
        // Both limits are needed: a unit of one byte runs 3000 rounds, while the UBX unit of 20006
        // bytes stops after two, since a third would begin past 30000 bytes.
        for (int round = 0; round < 3000 && round * flood.unit.size() < 30000; ++round) {
            scanner.Feed(flood.unit.constData(), flood.unit.size(), {});
            most = std::max(most, scanner.Held());
        }
        EXPECT_LE(most, flood.bound);
        EXPECT_LE(most, TFrameScanner::MaxHeld);
        // Whatever was held is found, past the flood, to be no frame: the real ones after it come out.
        const qint64 unframedBefore = scanner.UnframedBytes() + scanner.Held();
        // Reset must move the held bytes to the unframed count and keep what was counted before,
        // so the sum taken above has to come out again.
        scanner.Reset();
        EXPECT_EQ(scanner.UnframedBytes(), unframedBefore);
        EXPECT_EQ(scanner.Held(), 0);
        std::vector<QByteArray> found;
        const QByteArray tail = R1 + U1 + N1;
        scanner.Feed(tail.constData(), tail.size(), [&](const TFrame& f) { found.push_back(f.bytes); });
        EXPECT_EQ(found, (std::vector<QByteArray>{R1, U1, N1}));
    }
}

TEST(FrameScanner, ResetDropsAHalfFrameAsUnframed) {
    TFrameScanner scanner;
    std::vector<QByteArray> found;
    const auto collect = [&](const TFrame& f) { found.push_back(f.bytes); };
    scanner.Feed(R1.constData(), 7, collect);
    EXPECT_EQ(scanner.Held(), 7);
    EXPECT_EQ(scanner.UnframedBytes(), 0);
    scanner.Reset();
    EXPECT_EQ(scanner.Held(), 0);
    EXPECT_EQ(scanner.UnframedBytes(), 7);
    // The rest of the broken frame is not glued to its head, and the next whole frame is found.
    const QByteArray after = R1.mid(7) + U1;
    scanner.Feed(after.constData(), after.size(), collect);
    EXPECT_EQ(found, std::vector<QByteArray>{U1});
    // The 7 bytes dropped by Reset and the 15 that followed without their head: all 22 of R1.
    EXPECT_EQ(scanner.UnframedBytes(), 7 + R1.size() - 7);
}

// A stream that ends inside false starts still gives the frames behind them: only the starts are unframed. Each
// start claims more than the stream has left, of the longest lengths each protocol allows.
TEST(FrameScanner, FinishFindsTheFramesBehindFalseStartsTheStreamEndsIn) {
    const QByteArray rtcmStart("\xD3\x03\xFF", 3);
    const QByteArray ubxStart("\xB5\x62\x02\x15\x00\x20", 6);
    // The RTCM start claims 1029 bytes and the UBX start 8200, but the whole tail has only 131.
    // Neither claim can be met or disproved by Feed alone.
    const QByteArray tail = rtcmStart + R1 + ubxStart + N1 + "$GPGGA,1" + U1;
    for (const qsizetype split : {qsizetype(1), qsizetype(5), tail.size()}) {
        SCOPED_TRACE(split);
        TFrameScanner scanner;
        std::vector<QByteArray> found;
        const auto collect = [&](const TFrame& f) { found.emplace_back(f.bytes.constData(), f.bytes.size()); };
        scanner.Feed(R2.constData(), R2.size(), collect);
        for (qsizetype at = 0; at < tail.size(); at += split)
            scanner.Feed(tail.constData() + at, std::min(split, tail.size() - at), collect);
        EXPECT_EQ(found, std::vector<QByteArray>{R2}) << "nothing is settled while the first start may be a frame";
        // Finish tells the scanner that no more bytes will come, so a claim beyond the end fails
        // and the bytes behind its start are searched again. Frames found this way still go
        // through the callback.
        scanner.Finish(collect);
        EXPECT_EQ(found, (std::vector<QByteArray>{R2, R1, N1, U1}));
        // 3 bytes of RTCM start, 6 of UBX start and the 8 of "$GPGGA,1" make 17.
        EXPECT_EQ(scanner.UnframedBytes(), rtcmStart.size() + ubxStart.size() + 8);
        EXPECT_EQ(scanner.Held(), 0);
        // Afterwards it starts afresh.
        scanner.Feed(R1.constData(), R1.size(), collect);
        EXPECT_EQ(found.back(), R1);
    }
}

// Random bytes with real-looking frames, some whole and some damaged, fed in random pieces.
QByteArray FuzzStream(std::mt19937& random) {
    // The 120-byte sentence and the 1023-byte payload are the longest of their kind, so frames
    // often lie across several pieces.
    const std::vector<QByteArray> pool = {R1, R2, U1, N1, A1, NmeaOfLength(120), Rtcm(QByteArray(1023, '\x5A'))};
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray stream;
    while (stream.size() < 6000) {
        // Values 3 to 5 fall to the default, so about half of the steps add a whole frame and the
        // rest put noise or damage between them.
        switch (random() % 6) {
        case 0:
            for (int i = random() % 40; i > 0; --i)
                stream += char(byte(random));
            break;
        case 1: // a start byte, more often than chance
            stream += "\xD3\xB5\x62$!"[random() % 5];
            break;
        case 2: { // a damaged frame
            QByteArray frame = pool[random() % pool.size()];
            // The new byte may equal the old one, about once in 256, and leave the frame good. So
            // the test cannot list the frames it expects and checks each one found instead.
            frame[random() % frame.size()] = char(byte(random));
            // The cut keeps from none to all but one of the bytes, so a cut frame is never whole.
            stream += random() % 2 ? frame : frame.left(random() % frame.size());
            break;
        }
        default:
            stream += pool[random() % pool.size()];
        }
    }
    return stream;
}

TEST(FrameScanner, FuzzedStreamsGiveOnlyCheckedFramesInOrderAtAnySplit) {
    std::mt19937 random(20270103);
    for (int round = 0; round < 60; ++round) {
        const QByteArray stream = FuzzStream(random);
        std::vector<qsizetype> pieces;
        // About one piece in four is 1 to 3 bytes long, to cut inside headers and checksums; the
        // others have up to 1500. The last may overshoot, so it is clipped when fed.
        for (qsizetype total = 0; total < stream.size(); total += pieces.back())
            pieces.push_back(1 + random() % (random() % 4 == 0 ? 3 : 1500));

        TFrameScanner scanner;
        std::vector<TFrame> found;
        qsizetype at = 0;
        for (const qsizetype piece : pieces) {
            const qsizetype take = std::min(piece, stream.size() - at);
            scanner.Feed(stream.constData() + at, take, [&](const TFrame& f) { found.push_back(f); });
            at += take;
            ASSERT_LE(scanner.Held(), TFrameScanner::MaxHeld);
        }
        qsizetype end = 0;
        qint64 framed = 0;
        for (const TFrame& frame : found) {
            ASSERT_TRUE(PassesItsCheck(frame)) << frame.bytes.toHex().toStdString();
            // Searching from the end of the frame before proves order and also that no byte is
            // used by two frames. A frame that is not there gives -1, which fails the next line.
            const qsizetype begin = stream.indexOf(frame.bytes, end);
            ASSERT_GE(begin, end) << "a frame not in the stream after the one before it";
            end = begin + frame.bytes.size();
            framed += frame.bytes.size();
        }
        // Held bytes belong in this sum because the stream was not finished.
        EXPECT_EQ(framed + scanner.UnframedBytes() + scanner.Held(), stream.size());

        // The same stream at once gives the same frames and counts.
        const TResult whole = Scan(stream, {stream.size()});
        std::vector<QByteArray> pieced;
        for (const TFrame& frame : found)
            pieced.push_back(frame.bytes);
        EXPECT_EQ(pieced, whole.frames);
        EXPECT_EQ(scanner.UnframedBytes(), whole.unframed);
        EXPECT_EQ(scanner.Held(), whole.held);
    }
}

// False starts that each claim the longest frame their protocol allows: a check of every one from scratch would
// read each byte hundreds of times, which lets a sender stall the event loop.
TEST(FrameScanner, FalseLongStartsCostWorkLinearInTheStreamAtAnySplit) {
    struct TStorm {
        const char* what;
        QByteArray unit;
    };
    const std::vector<TStorm> storms = {
        {"RTCM 3 of the longest length", QByteArray("\xD3\x03\xFF", 3)},
        {"UBX of the longest length accepted", QByteArray("\xB5\x62\x02\x15\x00\x20", 6)},
        {"'$' storm", QByteArray(1, '$')},
        {"'!' and '$' with printable bodies", QByteArray("!a$b,c")},
    };
    // A multiple of each unit's length (3, 6, 1 and 6), so every stream is exactly this long.
    constexpr qsizetype Size = 24000;
    for (const TStorm& storm : storms) {
        const QByteArray stream = storm.unit.repeated(Size / storm.unit.size());
        std::vector<qint64> whole;
        // The whole stream must come first: its counts are what the smaller pieces are compared
        // with.
        for (const qsizetype piece : {stream.size(), qsizetype(4096), qsizetype(7), qsizetype(1)}) {
            SCOPED_TRACE(std::string(storm.what) + ", pieces of " + std::to_string(piece));
            TFrameScanner scanner;
            for (qsizetype at = 0; at < stream.size(); at += piece)
                scanner.Feed(stream.constData() + at, std::min(piece, stream.size() - at), {});
            // A fixed multiple keeps the work linear: at most 96000 bytes for a stream of 24000.
            // The RTCM storm has 8000 starts claiming 1029 bytes each, and checking every one from
            // scratch would read about 8 million.
            EXPECT_LE(scanner.ChecksumBytes(), 4 * stream.size());
            const std::vector<qint64> counts = {scanner.Frames(TProtocol::Rtcm3), scanner.Frames(TProtocol::Ubx),
                                                scanner.Frames(TProtocol::Nmea),  scanner.Bad(TProtocol::Rtcm3),
                                                scanner.Bad(TProtocol::Ubx),      scanner.Bad(TProtocol::Nmea),
                                                scanner.UnframedBytes(),          scanner.Held()};
            if (whole.empty())
                whole = counts;
            EXPECT_EQ(counts, whole);
            // No unit contains a real frame, so each byte is either given up or still held.
            EXPECT_EQ(scanner.UnframedBytes() + scanner.Held(), stream.size());
        }
    }
}

} // namespace

namespace {

struct TRun {
    std::vector<QByteArray> frames;
    // All counters in a fixed order, the bytes read for checksums included, so two runs are equal
    // only if they also did the same amount of checking.
    std::vector<qint64> counts;
};

// Differs from Scan in letting the caller choose the search, and in not judging the frames: here
// two runs are compared with each other.
TRun RunWith(TFrameScanner::TSearch search, const QByteArray& stream, const std::vector<qsizetype>& pieces) {
    TFrameScanner scanner(search);
    TRun run;
    for (const TFrame& frame : frames::FeedInPieces(scanner, stream, pieces))
        run.frames.push_back(frame.bytes);
    run.counts = {scanner.Frames(TProtocol::Rtcm3), scanner.Frames(TProtocol::Ubx), scanner.Frames(TProtocol::Nmea),
                  scanner.Bad(TProtocol::Rtcm3),    scanner.Bad(TProtocol::Ubx),    scanner.Bad(TProtocol::Nmea),
                  scanner.UnframedBytes(),          scanner.Held(),                 scanner.ChecksumBytes()};
    return run;
}

// Every real sample with a byte in fifty changed at random.
QByteArray MutatedRealSamples(std::mt19937& random) {
    QByteArray stream;
    for (const char* name : {"rtcm3-2.log", "rtcm3.2.log", "ublox-zed-f9t-rtcm3.log", "ublox-zed-f9p_hpg1.11.log"})
        stream += samples::Read(QString::fromLatin1(name));
    // Steps of 1 to 100 bytes average about 50. The generator is passed by reference and moves on,
    // so each call damages the samples in other places.
    for (qsizetype at = 0; at < stream.size(); at += 1 + random() % 100)
        stream[at] = char(random());
    return stream;
}

} // namespace

TEST(FrameScanner, VectorAndBytewiseSearchesFindTheSameFramesAndCounts) {
    std::mt19937 random(5150);
    QByteArray noise(200000, Qt::Uninitialized);
    for (char& c : noise)
        c = char(random());
    // Start bytes and sentence ends at every offset of a 16-byte block, and printable runs across blocks.
    QByteArray printable;
    // About one byte in nine is a start, a '*', a line end or one of 0x7F, 0x1F and 0x80, which
    // lie just outside the printable range 0x20 to 0x7E, where a wrong comparison would show. The
    // others are drawn from that range, which has 95 values.
    for (int i = 0; i < 20000; ++i)
        printable += random() % 9 == 0 ? "\xD3\xB5$!*\r\n\x7F\x1F\x80"[random() % 10] : char(0x20 + random() % 95);
    const std::vector<std::pair<const char*, QByteArray>> streams = {
        {"random bytes", noise},
        {"mutated real samples", MutatedRealSamples(random)},
        {"printable text with starts and ends", printable},
        {"RTCM 3 storm", QByteArray("\xD3\x03\xFF", 3).repeated(8000)},
        {"UBX storm", QByteArray("\xB5\x62\x02\x15\x00\x20", 6).repeated(4000)},
        {"'$' storm", QByteArray(24000, '$')},
        {"'!' and '$' with printable bodies", QByteArray("!a$b,c").repeated(4000)},
    };
    for (const auto& [what, stream] : streams) {
        std::vector<qsizetype> pieces;
        // Short pieces of up to 20 bytes lie around the size of one 16-byte block, and long ones
        // give the vector search room to run. FeedInPieces clips the last.
        for (qsizetype total = 0; total < stream.size(); total += pieces.back())
            pieces.push_back(1 + random() % (random() % 4 == 0 ? 20 : 70000));
        for (const auto& split : {std::vector<qsizetype>{stream.size()}, pieces}) {
            SCOPED_TRACE(std::string(what) + (split.size() == 1 ? ", whole" : ", in pieces"));
            // Both searches get the same stream and the same split, so a difference can only come
            // from the search.
            const TRun vector = RunWith(TFrameScanner::TSearch::Vector, stream, split);
            const TRun bytewise = RunWith(TFrameScanner::TSearch::Bytewise, stream, split);
            EXPECT_EQ(vector.frames, bytewise.frames);
            EXPECT_EQ(vector.counts, bytewise.counts);
        }
    }
}

// Real streams with bytes changed at random, in random pieces, then ended: every frame found passes its check and
// lies in the stream in order, and every byte is either in a frame or counted as unframed.
TEST(FrameScanner, MutatedRealStreamsGiveOnlyCheckedFramesAndAccountForEveryByte) {
    std::mt19937 random(1980);
    for (int round = 0; round < 4; ++round) {
        const QByteArray stream = MutatedRealSamples(random);
        TFrameScanner scanner;
        std::vector<QByteArray> found;
        // A frame's bytes may be the scanner's own buffer, good only during the call: kept as a copy.
        const auto collect = [&](const TFrame& f) { found.emplace_back(f.bytes.constData(), f.bytes.size()); };
        for (qsizetype at = 0, piece = 0; at < stream.size(); at += piece) {
            // A piece has at least one byte and never more than is left, so the loop ends exactly
            // at the end of the stream.
            piece = std::min<qsizetype>(1 + random() % 3000, stream.size() - at);
            scanner.Feed(stream.constData() + at, piece, collect);
        }
        scanner.Finish(collect);
        // Without this, a scanner that found nothing would pass the loop below unchecked.
        ASSERT_FALSE(found.empty());
        qsizetype end = 0;
        qint64 framed = 0;
        for (const QByteArray& bytes : found) {
            // Only the bytes were kept, so the protocol is told from the first one. What starts
            // with neither 0xD3 nor 0xB5 is taken as NMEA, and the check then asks for '$' or '!'.
            ASSERT_TRUE(PassesItsCheck(TFrame{bytes.startsWith('\xD3')   ? TProtocol::Rtcm3
                                              : bytes.startsWith('\xB5') ? TProtocol::Ubx
                                                                         : TProtocol::Nmea,
                                              bytes}))
                << bytes.toHex().toStdString();
            const qsizetype begin = stream.indexOf(bytes, end);
            ASSERT_GE(begin, end);
            end = begin + bytes.size();
            framed += bytes.size();
        }
        // Held bytes are missing from this sum, unlike in the fuzz test, because Finish has
        // settled them all.
        EXPECT_EQ(framed + scanner.UnframedBytes(), stream.size());
        EXPECT_EQ(scanner.Held(), 0);
    }
}

TEST(FrameScanner, FoldedAndTableCrcsAgreeOnEveryLengthAndOnRealFrames) {
    if (!TFrameScanner::HasFoldedCrc())
        GTEST_SKIP() << "this processor has no carry-less multiplication";
    std::mt19937 random(24);
    QByteArray bytes(TFrameScanner::MaxRtcmLength, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    // Every length, at an offset that moves, so the blocks and the bytes left over meet every alignment.
    for (qsizetype length = 0; length <= TFrameScanner::MaxRtcmLength; ++length) {
        SCOPED_TRACE(length);
        // The offset goes up to the buffer size less the length, so the stretch stays inside; at
        // the full length only 0 is left.
        const qsizetype offset = length % 16 == 0 ? 0 : qsizetype(random() % (bytes.size() - length + 1));
        const QByteArray stretch = bytes.mid(offset, length);
        const quint32 folded = TFrameScanner::Crc24q(stretch.constData(), length, TFrameScanner::TCrc::Folded);
        EXPECT_EQ(folded, TFrameScanner::Crc24q(stretch.constData(), length, TFrameScanner::TCrc::Table));
        // The bit-by-bit CRC shares no code with the other two, so a mistake common to both would
        // still show here.
        EXPECT_EQ(folded, frames::Crc24q(stretch));
    }
    qsizetype rtcmFrames = 0;
    // One scanner reads all three samples without a reset, so bytes held at the end of one are
    // followed by the start of the next.
    TFrameScanner scanner(TFrameScanner::TSearch::Bytewise);
    for (const char* name : {"rtcm3-2.log", "rtcm3.2.log", "ublox-zed-f9t-rtcm3.log"}) {
        const QByteArray stream = samples::Read(QString::fromLatin1(name));
        scanner.Feed(stream.constData(), stream.size(), [&](const TFrame& frame) {
            if (frame.protocol != TProtocol::Rtcm3)
                return;
            ++rtcmFrames;
            const QByteArray& b = frame.bytes;
            // The CRC is sent high byte first in the last three bytes and covers everything before
            // them, header included.
            const quint32 sent = quint32(quint8(b[b.size() - 3])) << 16 | quint32(quint8(b[b.size() - 2])) << 8 |
                                 quint8(b[b.size() - 1]);
            EXPECT_EQ(TFrameScanner::Crc24q(b.constData(), b.size() - 3, TFrameScanner::TCrc::Folded), sent);
            EXPECT_EQ(TFrameScanner::Crc24q(b.constData(), b.size() - 3, TFrameScanner::TCrc::Table), sent);
        });
    }
    // The checks above run only when a frame is delivered, so this makes sure that they ran, and
    // often.
    EXPECT_GT(rtcmFrames, 500);
}
