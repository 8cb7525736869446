/*
 * Tests reading capture files, summing them up as JSON and copying out just their frames. The
 * helpers build byte streams with known content, optionally cut them into gzip members, and write
 * them to a temporary folder; the tests then run ReadCaptureStream, InspectFile, InspectionLine or
 * WriteFramesOnly on the path. Expected counts follow from how each stream was put together, so
 * changing a builder means changing the numbers in the tests that use it. File names matter as
 * well: the ending selects decompression, and an hour in the name dates the epochs.
 */
#include "InspectCommand.h"
#include "content/FrameBuilder.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

// Lets a failed comparison show the JSON value. It stays outside the unnamed namespace because
// GoogleTest finds it by argument-dependent lookup, in the namespace of QJsonValue. The value is
// wrapped in an array since a QJsonDocument holds only an array or an object.
static void PrintTo(const QJsonValue& value, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// One gzip member of `data`, written by zlib itself.
QByteArray GzipMember(const QByteArray& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sized for the worst case, so that a single deflate call with Z_FINISH reaches the end of the
    // stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The stream as members cut at the given offsets, one after another as the archive appends them.
QByteArray GzipMembers(const QByteArray& data, const std::vector<qsizetype>& cuts) {
    QByteArray out;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        out += GzipMember(data.mid(from, cut - from));
        from = cut;
    }
    return out + GzipMember(data.mid(from));
}

// An existing file of the same name is replaced, which lets the cases of a loop share one name.
// The check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
    return path;
}

// Collects the pieces the reader hands over. The error text is overwritten on success too, with
// the empty text, so callers can start it at some other value and see it change.
QByteArray ReadBack(const QString& file, QString* error = nullptr, qsizetype* largestPiece = nullptr) {
    QByteArray bytes;
    const QString why = ReadCaptureStream(file, [&](const char* data, qsizetype size) {
        bytes.append(data, size);
        if (largestPiece)
            *largestPiece = std::max(*largestPiece, size);
        return true;
    });
    if (error)
        *error = why;
    return bytes;
}

// Bytes that compress badly, so a large stream is also large once compressed.
QByteArray Noise(qsizetype size) {
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245U + 12345U;
        c = char(state >> 24);
    }
    return bytes;
}

// GPS MSM 7 epochs at the given seconds of the GPS week.
QByteArray GpsEpochs(const std::vector<qint64>& towSeconds) {
    QByteArray bytes;
    for (const qint64 tow : towSeconds)
        bytes += built::Msm(1077, 633, quint32(tow % (7 * 86400) * 1000), false).bytes;
    return bytes;
}

// Wednesday 8 January 2020, 21:00 GPS, as seconds of its week (which began on Sunday the 5th).
constexpr qint64 Hour21Tow = 3 * 86400 + 21 * 3600;
// Day 8 of 2020 and the hour letter v, which stands for 21 when a is 0; this agrees with
// Hour21Tow.
const QString HourName = QStringLiteral("abcd008v_2020.cap");

TEST(CaptureStream, GzipMembersOfAnySizeReadBackAsOneStream) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The run of one repeated byte shrinks to very little, so a small piece of input inflates to
    // far more than one output piece can hold; the noise around it does the opposite.
    const QByteArray stream = Noise(300 * 1024) + QByteArray(5 * 1024 * 1024, 'x') + Noise(1000);
    struct TCase {
        const char* what;
        std::vector<qsizetype> cuts;
    };
    // The second case yields members of 0, 0, 1, 69999 and 1 bytes and then the rest: an empty
    // member must not be taken for the end of the file.
    const std::vector<TCase> cases = {
        {"one member", {}},
        {"members of 0, 1 and many bytes", {0, 0, 1, 70000, 70001}},
        {"a member each side of the long run", {300 * 1024, 300 * 1024 + 5 * 1024 * 1024}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        QString error = QStringLiteral("not called");
        qsizetype largestPiece = 0;
        const QByteArray back =
            ReadBack(Write(dir, QStringLiteral("s.cap.gz"), GzipMembers(stream, c.cuts)), &error, &largestPiece);
        EXPECT_EQ(error, QString());
        EXPECT_TRUE(back == stream) << "got " << back.size() << " bytes of " << stream.size();
        // The file is handed over in pieces, not held whole.
        EXPECT_GT(largestPiece, 0);
        // The stream is over 5 MiB, so a reader that inflated a whole member at once would fail
        // here.
        EXPECT_LE(largestPiece, 64 * 1024);
    }
}

TEST(CaptureStream, PlainFileIsReadAsItIsEvenWhenItLooksCompressed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Begins with a real gzip member, yet the name lacks ".gz": the name decides, not the content.
    const QByteArray looksCompressed = GzipMember("abc") + Noise(200 * 1024);
    QString error = QStringLiteral("not called");
    EXPECT_TRUE(ReadBack(Write(dir, QStringLiteral("s.cap"), looksCompressed), &error) == looksCompressed);
    EXPECT_EQ(error, QString());
    // A compressed file of no bytes counts as an empty stream, not as one cut short.
    EXPECT_TRUE(ReadBack(Write(dir, QStringLiteral("empty.cap.gz"), {}), &error).isEmpty());
    EXPECT_EQ(error, QString());
}

TEST(CaptureStream, UnreadableFilesSayWhyAndNameTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray member = GzipMember(Noise(100000));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.cap")));
    struct TCase {
        QString path;
        QString why;
    };
    // Each case pairs a path with words its error must hold. The gzip trailer is 8 bytes long, so
    // chopping 9 also loses the last byte of the compressed data. In "cut-header" a complete
    // member comes first, and the 5 bytes after it are half of the smallest gzip header.
    const std::vector<TCase> cases = {
        {dir.filePath(QStringLiteral("missing.cap")), QStringLiteral("No such file")},
        {dir.filePath(QStringLiteral("folder.cap")), QStringLiteral("folder")},
        {Write(dir, QStringLiteral("cut.cap.gz"), member.chopped(9)), QStringLiteral("cut short")},
        {Write(dir, QStringLiteral("cut-header.cap.gz"), member + member.left(5)), QStringLiteral("cut short")},
        {Write(dir, QStringLiteral("tail.cap.gz"), member + "garbage after the member"),
         QStringLiteral("not a valid gzip file")},
        {Write(dir, QStringLiteral("plain.cap.gz"), Noise(1000)), QStringLiteral("not a valid gzip file")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        ReadBack(c.path, &error);
        EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.why)) << error.toStdString();
        const TInspection inspection = InspectFile(c.path);
        // Inspecting and copying must report the very text the reader gave, so the three ways in
        // cannot drift apart.
        EXPECT_EQ(inspection.error, error);
        QBuffer out;
        // The output is writable here, so the error can come only from the input.
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(WriteFramesOnly(c.path, out), error);
    }
}

// A stream as a capture begins and ends: the tail of a frame cut by the start, an unbroken run of epochs but for one
// gap, a sentence, noise between them, and the head of a frame the end cuts.
struct TFixture {
    QByteArray stream;
    qint64 unframed = 0;
};
// Epochs lie at 0, 1, 2, 3, 6 and 7 seconds after firstTow: six frames, two missing seconds and a
// span of eight seconds. Other tests rely on these numbers.
TFixture CapturedStream(qint64 firstTow) {
    const QByteArray cut = built::Msm(1077, 633, 0, false).bytes;
    // The head lacks its first 7 bytes and with them the frame's start; the tail has a start but
    // ends after 5 bytes.
    const QByteArray head = cut.mid(7), tail = cut.left(5), noise = "\x01\x02 noise";
    TFixture fixture;
    fixture.stream = head + GpsEpochs({firstTow, firstTow + 1, firstTow + 2, firstTow + 3}) + noise +
                     built::Nmea("GPGGA,1").bytes + GpsEpochs({firstTow + 6, firstTow + 7}) + tail;
    // The sentence is a frame too and is left out of this sum.
    fixture.unframed = head.size() + noise.size() + tail.size();
    return fixture;
}

TEST(Inspect, CountsFramesAndUnframedBytesOfAFileAsTheScannerDoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TFixture fixture = CapturedStream(Hour21Tow + 10);
    const TInspection inspection = InspectFile(Write(dir, HourName, fixture.stream));
    EXPECT_EQ(inspection.error, QString());
    EXPECT_EQ(inspection.bytes, fixture.stream.size());
    const QJsonObject& content = inspection.content;
    // Six are the four epochs before the gap and the two after it; the cut frames at both ends
    // count neither as frames nor as bad ones.
    EXPECT_EQ(content.value(QStringLiteral("rtcm3")),
              QJsonObject({{QStringLiteral("frames"), 6},
                           {QStringLiteral("bad"), 0},
                           {QStringLiteral("types"), QJsonObject{{QStringLiteral("1077"), 6}}}}));
    EXPECT_EQ(content.value(QStringLiteral("nmea")).toObject().value(QStringLiteral("sentences")), QJsonValue(1));
    EXPECT_EQ(content.value(QStringLiteral("unframed_bytes")), QJsonValue(fixture.unframed));
    EXPECT_EQ(content.value(QStringLiteral("station_ids")), QJsonArray{633});
    EXPECT_EQ(content.value(QStringLiteral("epochs")), QJsonValue(6));
    EXPECT_TRUE(content.value(QStringLiteral("latency_s")).isNull());
}

// No byte comes after the end of a file: a start that runs past it is no frame, and what follows that start is read.
TEST(Inspect, FramesAfterAStartTheFileEndsInsideAreCounted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray sentence = built::Nmea("GPGGA,1").bytes;
    // Both announce a length far beyond the end of these short files, so waiting for the rest
    // would swallow the sentences behind them.
    const QByteArray longStart("\xD3\x03\xFF", 3), ubxStart("\xB5\x62\x02\x15\x00\x20", 6);
    struct TCase {
        const char* what;
        QByteArray stream;
        qint64 sentences, unframed;
    };
    // Only the bytes of the starts themselves stay unframed: 3 in the first case, and 3 + 6 + 3
    // plus the 3 of "$GP", 15 in total, in the second.
    const std::vector<TCase> cases = {
        {"one start", sentence + longStart + sentence + sentence, 3, 3},
        {"starts inside starts", longStart + ubxStart + sentence + longStart + sentence + "$GP", 2, 15},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject content = InspectFile(Write(dir, QStringLiteral("s.cap"), c.stream)).content;
        EXPECT_EQ(content.value(QStringLiteral("nmea")).toObject().value(QStringLiteral("sentences")),
                  QJsonValue(c.sentences));
        EXPECT_EQ(content.value(QStringLiteral("unframed_bytes")), QJsonValue(c.unframed));
    }
}

TEST(Inspect, EpochsAreDatedFromTheHourOfTheNameElseFromTheFirstEpoch) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct TCase {
        QString name;
        qint64 firstTow;
        const char* first;
        const char* last;
        qint64 expected; // over the hour, or from the first epoch to one interval past the last
    };
    // A name that gives the hour expects 3600 epochs at one per second, however few were found.
    // Without it the count runs from first to last, here 17 - 10 + 1 = 8. The ".bak" ending makes
    // a name count as one without an hour; its epochs start in the last second of a week, so the
    // later ones must go on into the next week instead of jumping back.
    const std::vector<TCase> cases = {
        {HourName, Hour21Tow + 10, "2020-01-08T21:00:10.000", "2020-01-08T21:00:17.000", 3600},
        {HourName + QStringLiteral(".gz"), Hour21Tow + 10, "2020-01-08T21:00:10.000", "2020-01-08T21:00:17.000", 3600},
        // Saturday's last hour and Sunday's first lie in different weeks.
        {QStringLiteral("abcd011x_2020.cap"), 6 * 86400 + 23 * 3600 + 3590, "2020-01-11T23:59:50.000",
         "2020-01-11T23:59:57.000", 3600},
        {QStringLiteral("abcd012a_2020.cap"), 0, "2020-01-12T00:00:00.000", "2020-01-12T00:00:07.000", 3600},
        // Its week is unknown: the first epoch is put in the first GPS week, and what follows after it.
        {QStringLiteral("stream.cap"), Hour21Tow + 10, "1980-01-09T21:00:10.000", "1980-01-09T21:00:17.000", 8},
        {QStringLiteral("abcd008v_2020.cap.bak"), 6 * 86400 + 86399, "1980-01-12T23:59:59.000",
         "1980-01-13T00:00:06.000", 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray stream = CapturedStream(c.firstTow).stream;
        // The compressed case is split at byte 40, which must not change the result.
        const QByteArray bytes = c.name.endsWith(QLatin1String(".gz")) ? GzipMembers(stream, {40}) : stream;
        const QJsonObject content = InspectFile(Write(dir, c.name, bytes)).content;
        EXPECT_EQ(content.value(QStringLiteral("first_epoch_gps")), QJsonValue(QLatin1String(c.first)));
        EXPECT_EQ(content.value(QStringLiteral("last_epoch_gps")), QJsonValue(QLatin1String(c.last)));
        EXPECT_EQ(content.value(QStringLiteral("expected_epochs")), QJsonValue(c.expected));
        // The interval stays 1 although two seconds are missing in the middle of the stream.
        EXPECT_EQ(content.value(QStringLiteral("interval_s")), QJsonValue(1));
    }
}

TEST(Inspect, LineKeepsTheFileFirstAndItsNameExact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The quotes, the backslash and the letter outside ASCII need escaping or encoding in JSON;
    // parsing the line must give back the exact path.
    const QString path = Write(dir, QStringLiteral("odd \"name\" \\ \u00e4.cap"), CapturedStream(10).stream);
    const TInspection inspection = InspectFile(path);
    const QByteArray line = InspectionLine(path, inspection);
    EXPECT_TRUE(line.startsWith("{\"file\":\"")) << line.toStdString();
    EXPECT_FALSE(line.contains('\n'));
    // Order is checked on the raw text because a parsed QJsonObject does not keep the order of its
    // keys.
    EXPECT_LT(line.indexOf("\"bytes\":"), line.indexOf("\"content\":"));
    QJsonParseError parse{};
    const QJsonObject object = QJsonDocument::fromJson(line, &parse).object();
    ASSERT_EQ(parse.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_EQ(object.value(QStringLiteral("file")), QJsonValue(path));
    EXPECT_EQ(object.value(QStringLiteral("bytes")), QJsonValue(inspection.bytes));
    EXPECT_EQ(object.value(QStringLiteral("content")), QJsonValue(inspection.content));
    // No further key may appear beside the three checked above.
    EXPECT_EQ(object.size(), 3);
}

TEST(FramesOnly, WritesEveryFrameExactlyAndNothingBetween) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Enough frames to pass the writer's own buffer several times; a false start whose length would swallow the
    // frames after it, and noise, lie between them.
    QByteArray frames, stream = built::Msm(1077, 1, 0, false).bytes.mid(3);
    // Frames of three kinds take turns, and something unframed follows each seventh one. As 3 and
    // 7 share no factor, each kind comes to stand right after such bytes. An odd i adds the false
    // start, an even one the noise; the noise ends in '$' so that a sentence start sits directly
    // before a real frame.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray frame = i % 3 == 0   ? built::Msm(1077, 633, quint32(i), true).bytes
                                 : i % 3 == 1 ? built::Ubx(0x02, 0x15, Noise(16 + i % 200)).bytes
                                              : built::Nmea("GPGGA," + QByteArray::number(i)).bytes;
        frames += frame;
        stream += frame;
        if (i % 7 == 0)
            stream += i % 2 ? QByteArray("\xD3\x03\xFF", 3) : QByteArray("\x00\xB5 noise$", 9);
    }
    // The stream ends inside a frame, which must not appear in the output; this part is therefore
    // not added to frames.
    stream += built::Ubx(0x01, 0x07, Noise(50)).bytes.left(20);
    for (const QString& name : {QStringLiteral("s.cap"), QStringLiteral("s.cap.gz")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path =
            Write(dir, name, name.endsWith(QLatin1String(".gz")) ? GzipMembers(stream, {100, 5001}) : stream);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(WriteFramesOnly(path, out), QString());
        EXPECT_TRUE(out.data() == frames) << "got " << out.data().size() << " bytes of " << frames.size();
    }
}

TEST(FramesOnly, AnOutputThatRefusesIsAnError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = Write(dir, QStringLiteral("s.cap"), CapturedStream(10).stream);
    // A buffer opened for reading refuses writes, which stands in for a full disk or a closed
    // pipe. The input is sound, so the error must come from the output, and it still names the
    // input path.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const QString error = WriteFramesOnly(path, readOnly);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("could not be written"))) << error.toStdString();
}

} // namespace
