/*
 * Runs the built program as a child process on recorded GNSS streams and checks what it prints and
 * how it exits. Each test writes its input into the fixture's temporary directory with Put and
 * hands the paths to Run, which waits for the end of the process. Only then is the captured output
 * read, as one JSON object per line through Lines or as raw bytes for extracted frames. Expected
 * values come from independent decoders run on the same bytes, from the input itself, or from a
 * second run of the program's own logic on equivalent input. Tests that need a decoder skip
 * themselves when it is not installed.
 */
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <zlib.h>

#include <map>
#include <vector>

#include "E2eFixture.h"
#include "content/RealSamples.h"

// "--inspect" and "--frames-only" of the built program on the real samples, against gpsdecode and convbin.
namespace {

// Each member written by zlib itself, cut where the archive might have appended the next.
QByteArray GzipMembers(const QByteArray& data, qsizetype cut) {
    QByteArray out;
    // Gzip members written one after another decompress to their contents joined, so a reader that
    // stops after the first member would return only the first cut bytes.
    for (const QByteArray& part : {data.left(cut), data.mid(cut)}) {
        z_stream stream{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own. The zeroed stream selects zlib's default allocators.
        EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound depends on the parameters set by deflateInit2, so it has to follow it. With
        // room for the worst case, a single deflate call with Z_FINISH can reach Z_STREAM_END.
        QByteArray member(qsizetype(deflateBound(&stream, uLong(part.size())) + 64), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.constData()));
        stream.avail_in = uInt(part.size());
        stream.next_out = reinterpret_cast<Bytef*>(member.data());
        stream.avail_out = uInt(member.size());
        EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        // Only the bytes produced are kept; the unused zero tail of the buffer would otherwise
        // stand between the members.
        out += member.left(qsizetype(stream.total_out));
        deflateEnd(&stream);
    }
    return out;
}

// The RTCM 3 types gpsdecode reads; its lines are not all valid JSON, so they are searched as text.
std::map<QString, qint64> GpsdecodeTypes(const QString& program, const QByteArray& stream) {
    std::map<QString, qint64> counts;
    // The lazy match takes the first numeric "type" after the class, so a line with
    // "class":"RTCM3","type":1077 gives "1077". The type stays text because it is compared with
    // JSON object keys.
    static const QRegularExpression type(QStringLiteral("\"class\":\"RTCM3\".*?\"type\":(\\d+)"));
    for (const QByteArray& line : samples::GpsdecodeLines(program, stream))
        if (const QRegularExpressionMatch match = type.match(QString::fromUtf8(line)); match.hasMatch())
            ++counts[match.captured(1)];
    return counts;
}

// convbin's epoch records ("yyyy mm dd hh mm ss.sssssss") of every system for an RTCM 3 stream of 8 January 2020.
QStringList ConvbinEpochs(const QString& program, const QString& input, const QTemporaryDir& dir) {
    const QString output = dir.filePath(QStringLiteral("out.obs"));
    // Calls in one test share this output name. Without the removal, a run that wrote nothing
    // would be credited with the epochs of the run before it.
    QFile::remove(output);
    QProcess convbin;
    convbin.setWorkingDirectory(dir.path());
    convbin.setProcessChannelMode(QProcess::MergedChannels);
    // RTCM 3 observation messages carry no full date, so -tr supplies an approximate time from
    // which convbin resolves the week. RINEX 3 output is what makes the epoch lines start with
    // '>'.
    convbin.start(program,
                  {QStringLiteral("-r"), QStringLiteral("rtcm3"), QStringLiteral("-tr"), QStringLiteral("2020/1/8"),
                   QStringLiteral("21:00:00"), QStringLiteral("-v"), QStringLiteral("3.04"), QStringLiteral("-od"),
                   QStringLiteral("-os"), QStringLiteral("-d"), dir.path(), QStringLiteral("-o"), output, input});
    EXPECT_TRUE(convbin.waitForStarted(10000));
    EXPECT_TRUE(convbin.waitForFinished(60000)) << convbin.readAll().toStdString();
    QStringList epochs;
    // An epoch line starts with "> ", so the time begins at offset 2. Its 27 characters are "2020
    // 01 08 20 38 40.0000000"; the epoch flag and satellite count after it are left out.
    for (const QByteArray& line : ReadWholeFile(output).split('\n'))
        if (line.startsWith('>'))
            epochs << QString::fromLatin1(line.mid(2, 27));
    return epochs;
}

// "2020-01-08T20:38:40.000" as convbin writes it: "2020 01 08 20 38 40.0000000".
QString RinexText(const QString& gps) {
    // Text that does not parse gives an invalid time, which formats as nothing, so the result is
    // just "0000" and equals no epoch of convbin's.
    const QDateTime t = QDateTime::fromString(gps, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    return t.toString(QStringLiteral("yyyy MM dd HH mm ss.zzz")) + QStringLiteral("0000");
}

class Inspect : public E2e {
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // An existing file of the same name is replaced. The file is closed when the function returns,
    // so the program started afterwards sees all the bytes.
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    // Runs the program to its end; the exit code.
    int Run(const QStringList& arguments) {
        EXPECT_TRUE(vantrel.Start(arguments, false)) << Describe();
        EXPECT_TRUE(vantrel.WaitForExit()) << Describe();
        EXPECT_TRUE(vantrel.ExitedNormally()) << Describe();
        // Neither mode may leave a settings file behind, whatever the exit code.
        EXPECT_FALSE(QFileInfo::exists(vantrel.SettingsPath())) << Describe();
        return vantrel.ExitCode();
    }

    // A line that fails to parse is reported but still adds an empty object, so an index into the
    // result keeps matching the order of the output lines.
    std::vector<QJsonObject> Lines() {
        std::vector<QJsonObject> lines;
        for (const QString& line : vantrel.Stdout().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError error{};
            lines.push_back(QJsonDocument::fromJson(line.toUtf8(), &error).object());
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        }
        return lines;
    }

    QTemporaryDir dir;
};

TEST_F(Inspect, FrameCountsByTypeEqualGpsdecodes) {
    const QString gpsdecode = QStandardPaths::findExecutable(QStringLiteral("gpsdecode"));
    if (gpsdecode.isEmpty())
        GTEST_SKIP() << "gpsdecode is not installed (Debian package gpsd-clients, listed in packages.txt)";
    const QStringList names{QStringLiteral("rtcm3-2.log"), QStringLiteral("rtcm3.2.log"),
                            QStringLiteral("ublox-zed-f9t-rtcm3.log")};
    QStringList files;
    for (const QString& name : names)
        files << Put(name, samples::Read(name));
    ASSERT_EQ(Run(QStringList{QStringLiteral("--inspect")} + files), 0) << Describe();
    const std::vector<QJsonObject> lines = Lines();
    ASSERT_EQ(lines.size(), std::size_t(names.size())) << Describe();
    // Output lines come in the order of the arguments, so line i is checked against file i.
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QByteArray stream = samples::Read(names[i]);
        EXPECT_EQ(lines[std::size_t(i)].value(QStringLiteral("file")).toString(), files[i]);
        EXPECT_EQ(lines[std::size_t(i)].value(QStringLiteral("bytes")).toInteger(), stream.size());
        const QJsonObject rtcm =
            lines[std::size_t(i)].value(QStringLiteral("content")).toObject().value(QStringLiteral("rtcm3")).toObject();
        std::map<QString, qint64> ours;
        qint64 total = 0;
        const QJsonObject types = rtcm.value(QStringLiteral("types")).toObject();
        for (auto it = types.begin(); it != types.end(); ++it) {
            ours[it.key()] = it.value().toInteger();
            total += it.value().toInteger();
        }
        const std::map<QString, qint64> theirs = GpsdecodeTypes(gpsdecode, stream);
        // Two empty maps would compare equal, so the reference must have found something for the
        // next check to mean anything.
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
        // The frame total has to be the sum over the types, so no frame is counted without a type.
        EXPECT_EQ(rtcm.value(QStringLiteral("frames")).toInteger(), total);
    }
}

TEST_F(Inspect, GzipOfTwoMembersGivesWhatThePlainFileGivesAndAMissingFileIsNamed) {
    const QByteArray stream = samples::Read(QStringLiteral("ublox-zed-f9t-rtcm3.log"));
    const QString plain = Put(QStringLiteral("f9tx008u_2020.cap"), stream);
    // Cut inside a frame, as an hour's members are cut wherever a flush ended.
    const QString packed = Put(QStringLiteral("f9tx008u_2020.cap.gz"), GzipMembers(stream, 10001));
    const QString missing = dir.filePath(QStringLiteral("f9tx008v_2020.cap"));
    // The missing file stands between the readable ones: the run must go on to the last file and
    // still exit with 1.
    ASSERT_EQ(Run({QStringLiteral("--inspect"), plain, missing, packed}), 1) << Describe();
    const std::vector<QJsonObject> lines = Lines();
    ASSERT_EQ(lines.size(), 2U) << Describe();
    EXPECT_EQ(lines[0].value(QStringLiteral("file")).toString(), plain);
    EXPECT_EQ(lines[1].value(QStringLiteral("file")).toString(), packed);
    // Equal sizes mean that the compressed file is reported by its unpacked length.
    EXPECT_EQ(lines[0].value(QStringLiteral("bytes")), lines[1].value(QStringLiteral("bytes")));
    EXPECT_EQ(lines[0].value(QStringLiteral("content")), lines[1].value(QStringLiteral("content")));
    // Two absent values would also compare equal above; a positive epoch count rules that out.
    EXPECT_GT(lines[0].value(QStringLiteral("content")).toObject().value(QStringLiteral("epochs")).toInteger(), 0);
    EXPECT_TRUE(vantrel.Stderr().contains(missing + QStringLiteral(" cannot be read: No such file or directory")))
        << Describe();
}

TEST_F(Inspect, NameDatedByItsHourGivesTheRecordsDating) {
    const QString convbin = QStandardPaths::findExecutable(QStringLiteral("convbin"));
    if (convbin.isEmpty())
        GTEST_SKIP() << "convbin is not installed (Debian package rtklib, listed in packages.txt)";
    // Recorded on 8 January 2020 from 20:38 GPS: the capture file of that hour, and the same bytes under another name.
    const QByteArray stream = samples::Read(QStringLiteral("rtcm3.2.log"));
    // The name holds day 008 of 2020 and the hour letter u, the 21st, for hour 20 when a is hour
    // 0.
    const QString hourFile = Put(QStringLiteral("site008u_2020.cap"), stream);
    const QString otherFile = Put(QStringLiteral("rtcm3.2.cap"), stream);
    ASSERT_EQ(Run({QStringLiteral("--inspect"), hourFile, otherFile}), 0) << Describe();
    const std::vector<QJsonObject> lines = Lines();
    ASSERT_EQ(lines.size(), 2U) << Describe();
    const QJsonObject dated = lines[0].value(QStringLiteral("content")).toObject();
    const QJsonObject undated = lines[1].value(QStringLiteral("content")).toObject();

    const QStringList epochs = ConvbinEpochs(convbin, hourFile, dir);
    ASSERT_FALSE(epochs.isEmpty());
    EXPECT_TRUE(epochs.contains(RinexText(dated.value(QStringLiteral("first_epoch_gps")).toString())))
        << dated.value(QStringLiteral("first_epoch_gps")).toString().toStdString();
    EXPECT_EQ(RinexText(dated.value(QStringLiteral("last_epoch_gps")).toString()), epochs.back());
    // The expectation covers the whole hour of the name at one epoch a second, not just the short
    // span recorded.
    EXPECT_EQ(dated.value(QStringLiteral("expected_epochs")).toInteger(), 3600);
    EXPECT_TRUE(dated.value(QStringLiteral("latency_s")).isNull());

    // Without its hour the week is unknown: the same time of the week, in the first GPS week, over the epochs' span.
    const auto timeOfWeekMs = [](const QJsonValue& text) {
        const QDateTime t = QDateTime::fromString(text.toString(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        // Counts from the start of GPS time and drops whole weeks of 604,800,000 ms. Both
        // 2020-01-08T20:38:40 and 1980-01-09T20:38:40 lie three days and 74,320 s into their week
        // and give 333,520,000.
        return QDateTime(QDate(1980, 1, 6), QTime(0, 0)).msecsTo(t) % (7LL * 86400 * 1000);
    };
    for (const char* key : {"first_epoch_gps", "last_epoch_gps"}) {
        SCOPED_TRACE(key);
        const QJsonValue ours = undated.value(QLatin1String(key));
        EXPECT_TRUE(ours.toString().startsWith(QStringLiteral("1980-01-"))) << ours.toString().toStdString();
        EXPECT_EQ(timeOfWeekMs(ours), timeOfWeekMs(dated.value(QLatin1String(key))));
    }
    EXPECT_EQ(undated.value(QStringLiteral("epochs")), dated.value(QStringLiteral("epochs")));
    EXPECT_EQ(undated.value(QStringLiteral("expected_epochs")), undated.value(QStringLiteral("epochs")));
}

TEST_F(Inspect, FramesOnlyOfAStreamCutInsideAFrameGivesConvbinEveryEpoch) {
    const QString convbin = QStandardPaths::findExecutable(QStringLiteral("convbin"));
    if (convbin.isEmpty())
        GTEST_SKIP() << "convbin is not installed (Debian package rtklib, listed in packages.txt)";
    // The sample from its first whole frame on, whose frames follow one another with nothing between them; then
    // the same begun 55 bytes inside that frame.
    const QByteArray whole = samples::Read(QStringLiteral("rtcm3.2.log")).mid(344);
    ASSERT_EQ(quint8(whole[0]), 0xD3);
    // An RTCM 3 frame has a 3-byte header, a payload and a 3-byte CRC. The payload length is the
    // low two bits of the second byte followed by the third: 0x01 and 0x10 would give 272, hence a
    // frame of 278 bytes.
    const qsizetype firstFrame = (((quint8(whole[1]) & 3) << 8) | quint8(whole[2])) + 6;
    // The cut must fall inside the first frame; otherwise the output expected below would not
    // start at the second one.
    ASSERT_GT(firstFrame, 55);
    const QByteArray cut = whole.mid(55);
    const QString wholeFile = Put(QStringLiteral("whole.cap"), whole);
    const QString cutFile = Put(QStringLiteral("cut.cap"), cut);
    const QString cutPacked = Put(QStringLiteral("cut.cap.gz"), GzipMembers(cut, 4000));

    for (const QString& file : {cutFile, cutPacked}) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_EQ(Run({QStringLiteral("--frames-only"), file}), 0) << Describe();
        const QByteArray frames = vantrel.StdoutBytes();
        // Compared as a plain condition so that a failure prints the first difference instead of
        // both binary buffers.
        EXPECT_TRUE(frames == whole.mid(firstFrame)) << FirstDifference(frames, whole.mid(firstFrame));
        // The second pass overwrites this file, so convbin later reads the frames taken from the
        // compressed input.
        Put(QStringLiteral("frames.rtcm3"), frames);
    }

    const QStringList ofWhole = ConvbinEpochs(convbin, wholeFile, dir);
    const QStringList ofCut = ConvbinEpochs(convbin, cutFile, dir);
    const QStringList ofFrames = ConvbinEpochs(convbin, dir.filePath(QStringLiteral("frames.rtcm3")), dir);
    // 24, 23 and 24 with Debian 12's rtklib: the cut file loses the first epoch though later frames carry it.
    EXPECT_LT(ofCut.size(), ofWhole.size());
    EXPECT_FALSE(ofWhole.isEmpty());
    EXPECT_EQ(ofFrames, ofWhole);
}

TEST_F(Inspect, FramesOnlyOfAnUnreadableFileExitsOneAndSaysWhy) {
    const QString missing = dir.filePath(QStringLiteral("missing.cap"));
    // The name promises gzip but the content has no gzip header, so the file opens and then fails
    // to unpack.
    const QString broken = Put(QStringLiteral("broken.cap.gz"), "not compressed");
    for (const QString& file : {missing, broken}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(Run({QStringLiteral("--frames-only"), file}), 1) << Describe();
        EXPECT_TRUE(vantrel.Stderr().contains(QStringLiteral("vantrel: ") + file)) << Describe();
        EXPECT_TRUE(vantrel.StdoutBytes().isEmpty()) << Describe();
    }
    // Exit code 2 stands for wrong arguments: no file for one mode, two for the other. In the
    // second case both files are unreadable too, yet the code is 2 and not 1.
    EXPECT_EQ(Run({QStringLiteral("--inspect")}), 2) << Describe();
    EXPECT_EQ(Run({QStringLiteral("--frames-only"), missing, broken}), 2) << Describe();
}

} // namespace
