// Each hour as RINEX: packaging/vantrel-rinex as the hour's command of the built program, replaying the real
// samples under a clock set to their own dates, against convbin run here on the frames of the same hours.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <set>
#include <zlib.h>

#include "E2eFixture.h"
#include "NeedsRoot.h"
#include "content/FrameBuilder.h"
#include "content/RealSamples.h"

namespace {
constexpr int Patience = 60000; // ms; the flush that completes an hour may take 15 s, and the hook runs after it

const QString Script = QStringLiteral(VANTREL_SOURCE_DIR "/packaging/vantrel-rinex");

QDateTime At(const char* iso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QByteArray Gunzip(const QByteArray& bytes) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = uInt(bytes.size());
    QByteArray out;
    char buffer[65536];
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

struct TRinex {
    std::map<QString, QString> header; // label -> the 60 columns before it (the first line of each label)
    QStringList epochs;                // "yyyy mm dd hh mm ss.sssssss" of each epoch record
};

TRinex ParseRinex(const QByteArray& text) {
    TRinex rinex;
    bool inHeader = true;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (inHeader) {
            const QString label = line.mid(60).trimmed();
            rinex.header.emplace(label, line.left(60));
            inHeader = label != QStringLiteral("END OF HEADER");
        } else if (line.startsWith(u'>')) {
            rinex.epochs << line.mid(2, 27);
        }
    }
    return rinex;
}

// A content field as convbin writes it in a 20-column header field; an absent one is blank there.
QString Field(const QJsonValue& value) {
    return value.toString().left(20).leftJustified(20, u' ');
}

QByteArray FramesOnly(const QString& file) {
    QProcess program;
    program.start(QStringLiteral(VANTREL_BINARY), {QStringLiteral("--frames-only"), file});
    EXPECT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    return program.readAllStandardOutput();
}

// convbin's epoch records of a stream, over the whole of it, as an independent reference.
QStringList ConvbinEpochs(const QByteArray& stream, const char* format, const QDateTime& gpsHour) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    QFile input(dir.filePath(QStringLiteral("in")));
    EXPECT_TRUE(input.open(QIODevice::WriteOnly) && input.write(stream) == stream.size());
    input.close();
    QProcess convbin;
    convbin.setProcessChannelMode(QProcess::MergedChannels);
    convbin.start(QStandardPaths::findExecutable(QStringLiteral("convbin")),
                  {QStringLiteral("-r"), QString::fromLatin1(format), QStringLiteral("-tr"),
                   gpsHour.toString(QStringLiteral("yyyy/MM/dd")), gpsHour.toString(QStringLiteral("HH:mm:ss")),
                   QStringLiteral("-v"), QStringLiteral("3.04"), QStringLiteral("-o"),
                   dir.filePath(QStringLiteral("o")), input.fileName()});
    EXPECT_TRUE(convbin.waitForFinished(60000)) << convbin.readAll().toStdString();
    return ParseRinex(ReadWholeFile(dir.filePath(QStringLiteral("o")))).epochs;
}

// "ABMF00XXX_S_20110600500_01H_01S_MO.rnx.gz" for the hour.
QString LongName(const QString& site, const QDateTime& gpsHour, const QString& sampling = QStringLiteral("01S")) {
    return site.toUpper() + QStringLiteral("00XXX_S_") + gpsHour.toString(QStringLiteral("yyyy")) +
           QStringLiteral("%1").arg(gpsHour.date().dayOfYear(), 3, 10, QLatin1Char('0')) +
           gpsHour.toString(QStringLiteral("HH")) + QStringLiteral("00_01H_") + sampling + QStringLiteral("_MO.rnx.gz");
}

bool HaveConvbin() {
    return !QStandardPaths::findExecutable(QStringLiteral("convbin")).isEmpty();
}

// The script's output line: file, epochs, expected epochs, seconds after the hour's end.
const QRegularExpression
    ResultLine(QStringLiteral("(\\S+\\.rnx\\.gz) epochs=(\\d+) expected=(\\d+) after_hour_end_s=(-?\\d+)"));

class RinexE2E : public E2e {
protected:
    void SetUp() override {
        if (!HaveConvbin())
            GTEST_SKIP() << "convbin is not installed (Debian package rtklib, listed in packages.txt)";
        ASSERT_TRUE(QFileInfo(QStringLiteral(VANTREL_LIBFAKETIME)).isFile())
            << "libfaketime is missing: install the packages listed in packages.txt";
        capture = vantrel.CaptureFolder();
        ASSERT_TRUE(QDir().mkpath(capture));
        clock = vantrel.Home() + QStringLiteral("/clock");
        vantrel.FakeWallClockFromFile(clock);
        // The script finds the program on the PATH, as an installed one would.
        vantrel.SetEnvironment(QStringLiteral("PATH"), QFileInfo(QStringLiteral(VANTREL_BINARY)).path() +
                                                           QLatin1Char(':') + qEnvironmentVariable("PATH"));
    }

    void SetGps(const QDateTime& gps) {
        const qint64 offset = gps.toSecsSinceEpoch() - DefaultGpsOffsetSeconds - QDateTime::currentSecsSinceEpoch();
        QSaveFile file(clock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((offset >= 0 ? "+" : "") + QByteArray::number(offset));
        ASSERT_TRUE(file.commit());
    }

    void Begin(const QString& hook) {
        port = vantrel.StartServer({QStringLiteral("-s"), site, QStringLiteral("-d"), capture, QStringLiteral("+l"),
                                    QStringLiteral("+a"), QStringLiteral("--on-hour-complete"), hook});
        ASSERT_NE(port, 0) << Describe();
    }

    // One connection that sends the bytes, returning once the program has read them all.
    void Send(const QByteArray& bytes) {
        QTcpSocket socket;
        ASSERT_TRUE(ConnectToProgram(socket, port)) << Describe();
        ASSERT_TRUE(SendAndWaitUntilRead(socket, bytes)) << Describe();
        socket.close();
    }
    void WaitForFile(const QString& name, qint64 size) {
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(capture + name).size() == size; }, Patience))
            << name.toStdString() << " has " << QFileInfo(capture + name).size() << " bytes, not " << size;
    }
    // The hook's log line for the hour's file, once it has ended.
    QString WaitForHook(const QString& captureName) {
        const QRegularExpression done(QStringLiteral("Hook for ") + QRegularExpression::escape(captureName) +
                                      QStringLiteral(" exited with code (\\d+)(?:\\r?\\n  \\| [^\\r\\n]*)*"));
        QString line;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const QRegularExpressionMatch m = done.match(vantrel.LogFileText());
                line = m.captured(0);
                return m.hasMatch();
            },
            Patience))
            << "no end of the hook for " << captureName.toStdString() << Describe();
        return line;
    }
    TRinex Rinex(const QString& name) { return ParseRinex(Gunzip(ReadWholeFile(capture + name))); }

    QString site = QStringLiteral("abmf");
    QString capture;
    QString clock;
    quint16 port = 0;
};

struct TReplay {
    const char* name;
    const char* format; // what the hour must be converted as
    const char* start;  // the GPS time the replay arrives at: a little after the sample's first epoch
};

// The dates come from the streams: rtcm3-2.log's 1013 says MJD 55621 (2011-03-01) with 15 leap seconds; the GPS
// and Galileo ephemerides of rtcm3.2.log say GPS week 1891; the two u-blox logs as convbin dates them.
const TReplay Replays[] = {
    {"rtcm3-2.log", "rtcm3", "2011-03-01T05:56:45"},
    {"rtcm3.2.log", "rtcm3", "2016-04-06T20:38:19"},
    {"ublox-zed-f9t-rtcm3.log", "rtcm3", "2020-01-09T08:13:49"},
    {"ublox-zed-f9p_hpg1.11.log", "ubx", "2019-04-12T01:19:24"},
};

class RinexReplay : public RinexE2E, public ::testing::WithParamInterface<TReplay> {};

// Each sample begins inside a frame: the hour's RINEX holds every epoch convbin finds in the hour's frames, under
// the long name, with the station's receiver and antenna, and the script's line in the log.
TEST_P(RinexReplay, TheHoursRinexHasTheEpochsOfItsFramesUnderItsLongName) {
    const TReplay replay = GetParam();
    const QByteArray sample = samples::Read(QLatin1String(replay.name));
    const QDateTime start = At(replay.start);
    const QDateTime gpsHour(start.date(), QTime(start.time().hour(), 0), Qt::UTC);
    SetGps(start);
    // The stream ends within the hour: no next hour's file will come to wait for.
    Begin(QLatin1Char('\'') + Script + QStringLiteral("' --wait 0"));
    Send(sample);
    const QString hourFile = CaptureName(site, gpsHour);
    WaitForFile(hourFile, sample.size());
    SetGps(gpsHour.addSecs(3600 + 5));
    const QString hook = WaitForHook(hourFile);
    ASSERT_TRUE(hook.contains(QStringLiteral("exited with code 0"))) << hook.toStdString() << Describe();

    const QString name = LongName(site, gpsHour);
    ASSERT_TRUE(QFileInfo::exists(capture + name)) << QDir(capture).entryList().join(u' ').toStdString();
    const TRinex rinex = Rinex(name);
    const QStringList reference = ConvbinEpochs(FramesOnly(capture + hourFile), replay.format, gpsHour);
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(rinex.epochs, reference);
    EXPECT_EQ(rinex.header.at(QStringLiteral("RINEX VERSION / TYPE")).left(9).trimmed(), QStringLiteral("3.04"));
    EXPECT_EQ(rinex.header.at(QStringLiteral("MARKER NAME")).trimmed(), site.toUpper());

    // The receiver and antenna the stream names, as its record has them.
    const QList<QByteArray> records =
        ReadWholeFile(capture + site + QStringLiteral(".hours.jsonl")).trimmed().split('\n');
    const QJsonObject content = QJsonDocument::fromJson(records.first()).object()[QStringLiteral("content")].toObject();
    EXPECT_EQ(rinex.header.at(QStringLiteral("REC # / TYPE / VERS")),
              Field(content[QStringLiteral("receiver_serial")]) + Field(content[QStringLiteral("receiver")]) +
                  Field(content[QStringLiteral("receiver_firmware")]));
    EXPECT_EQ(rinex.header.at(QStringLiteral("ANT # / TYPE")).left(40),
              Field(content[QStringLiteral("antenna_serial")]) + Field(content[QStringLiteral("antenna")]));

    const QRegularExpressionMatch said = ResultLine.match(hook);
    ASSERT_TRUE(said.hasMatch()) << hook.toStdString();
    EXPECT_EQ(said.captured(1), capture + name);
    EXPECT_EQ(said.captured(2).toInt(), QSet<QString>(reference.begin(), reference.end()).size());
    EXPECT_EQ(said.captured(3).toInt(), 3600);
    // The program's clock ran on from 5 s after the hour's end (GPS), so the figure is that or a little more.
    EXPECT_GE(said.captured(4).toInt(), 5);
    // Nothing but the RINEX file is left behind.
    EXPECT_EQ(QDir(capture).entryList({QStringLiteral("*.rnx*"), QStringLiteral(".vantrel-rinex*")},
                                      QDir::Files | QDir::Dirs | QDir::Hidden),
              QStringList{name});
}
INSTANTIATE_TEST_SUITE_P(
    Samples, RinexReplay, ::testing::ValuesIn(Replays), [](const ::testing::TestParamInfo<TReplay>& param) {
        return QString::fromLatin1(param.param.name).section(u'.', 0, 0).replace(u'-', u'_').toStdString();
    });

// rtcm3-2.log with its epochs moved 150 s later (1004's GPS time of week, 1012's GLONASS time of day), so that they
// run from 05:59:13 to 06:00:36 across the end of the hour; every other frame is as it was.
QByteArray MovedAcrossTheHour(const QByteArray& sample, int* frames) {
    const qint64 shiftMs = 150000;
    QByteArray out;
    qsizetype at = sample.indexOf(char(0xD3), 102 - 1);
    EXPECT_EQ(at, 102);
    *frames = 0;
    while (at + 6 <= sample.size()) {
        const qsizetype length = ((quint8(sample[at + 1]) & 3) << 8) | quint8(sample[at + 2]);
        QByteArray payload = sample.mid(at + 3, length);
        const int type = (quint8(payload[0]) << 4) | (quint8(payload[1]) >> 4);
        const auto moveField = [&](int bits, qint64 modulo) {
            // The time field follows the 12-bit type and the 12-bit station ID.
            quint64 word = 0;
            for (int i = 3; i < 3 + 5; ++i)
                word = (word << 8) | quint8(payload[i]);
            const int shift = 40 - bits;
            const quint64 mask = ((quint64(1) << bits) - 1) << shift;
            const qint64 time = qint64((word & mask) >> shift);
            word = (word & ~mask) | (quint64((time + shiftMs) % modulo) << shift);
            for (int i = 3 + 4; i >= 3; --i, word >>= 8)
                payload[i] = char(word & 0xFF);
        };
        if (type == 1004)
            moveField(30, 604800000LL);
        else if (type == 1012)
            moveField(27, 86400000LL);
        out += built::Rtcm(payload).bytes;
        ++*frames;
        at += length + 6;
    }
    return out;
}

// A stream split across the hour, with epochs that arrive after the hour's end: each epoch is in the RINEX of its
// own hour, once, and the two hours together hold every epoch convbin finds in the whole stream.
TEST_F(RinexE2E, AStreamSplitAcrossTheHourPutsEachEpochOnceInItsOwnHour) {
    int frames = 0;
    const QByteArray stream = MovedAcrossTheHour(samples::Read(QStringLiteral("rtcm3-2.log")), &frames);
    ASSERT_GT(frames, 100);
    const QDateTime first = At("2011-03-01T05:00:00");
    const QDateTime second = first.addSecs(3600);
    const QStringList all = ConvbinEpochs(stream, "rtcm3", first);
    ASSERT_TRUE(all.contains(QStringLiteral("2011 03 01 05 59 59.0000000"))) << all.join(u'|').toStdString();
    ASSERT_TRUE(all.contains(QStringLiteral("2011 03 01 06 00 00.0000000")));

    // Cut inside the first frame of the epoch 05:59:58, so that frame and the next epochs arrive after 06:00.
    qsizetype cut = -1;
    for (qsizetype at = 0; at + 6 <= stream.size() && cut < 0;) {
        const qsizetype length = ((quint8(stream[at + 1]) & 3) << 8) | quint8(stream[at + 2]);
        const int type = (quint8(stream[at + 3]) << 4) | (quint8(stream[at + 4]) >> 4);
        if (type == 1004) {
            const quint32 towMs = ((quint32(quint8(stream[at + 6])) << 22) | (quint32(quint8(stream[at + 7])) << 14) |
                                   (quint32(quint8(stream[at + 8])) << 6) | (quint32(quint8(stream[at + 9])) >> 2)) &
                                  0x3FFFFFFFU;
            if (towMs % 86400000U == (5 * 3600 + 59 * 60 + 58) * 1000U)
                cut = at + length / 2;
        }
        at += length + 6;
    }
    ASSERT_GT(cut, 0);

    SetGps(At("2011-03-01T05:59:40"));
    // The second hour's next file never comes: its wait is kept short.
    Begin(QLatin1Char('\'') + Script + QStringLiteral("' --wait 20"));
    Send(stream.left(cut));
    WaitForFile(CaptureName(site, first), cut);
    // Sent at once after the clock passes the hour, so the flush that completes the hour writes it too.
    SetGps(At("2011-03-01T06:00:02"));
    Send(stream.mid(cut));
    WaitForFile(CaptureName(site, second), stream.size() - cut);
    EXPECT_TRUE(WaitForHook(CaptureName(site, first)).contains(QStringLiteral("exited with code 0")));
    SetGps(At("2011-03-01T07:00:05"));
    EXPECT_TRUE(WaitForHook(CaptureName(site, second)).contains(QStringLiteral("exited with code 0")));

    const TRinex a = Rinex(LongName(site, first));
    const TRinex b = Rinex(LongName(site, second));
    ASSERT_FALSE(a.epochs.isEmpty()) << Describe();
    ASSERT_FALSE(b.epochs.isEmpty()) << Describe();
    EXPECT_EQ(a.epochs.back(), QStringLiteral("2011 03 01 05 59 59.0000000")) << Describe();
    EXPECT_EQ(b.epochs.front(), QStringLiteral("2011 03 01 06 00 00.0000000"));
    EXPECT_EQ(a.epochs + b.epochs, all);
    const std::set<QString> once(all.begin(), all.end());
    EXPECT_EQ(once.size(), std::size_t(all.size())) << "convbin itself writes an epoch twice";
}

// The script run by hand, as an operator's own hook would, on a capture file put in place here.
class RinexScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveConvbin())
            GTEST_SKIP() << "convbin is not installed (Debian package rtklib, listed in packages.txt)";
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("cap"));
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    QString Put(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
        return path;
    }
    // rtcm3-2.log as the capture of its hour, 2011-03-01 05:00 GPS.
    QString PutHour() {
        return Put(folder + QStringLiteral("/abmf060f_2011.cap"), samples::Read(QStringLiteral("rtcm3-2.log")));
    }

    // Runs the script with only the hook's variables and a PATH that finds the program; the exit code.
    // With `unshare`, the script runs through `unshare` with those arguments first.
    int Run(const QStringList& arguments, const QString& file, QProcessEnvironment env = {},
            const QStringList& unshare = {}) {
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(QStringLiteral(VANTREL_BINARY)).path() + QStringLiteral(":/usr/local/bin:/usr/bin:/bin"));
        env.insert(QStringLiteral("VANTREL_FILE"), file);
        env.insert(QStringLiteral("VANTREL_SITE"), QStringLiteral("abmf"));
        env.insert(QStringLiteral("VANTREL_HOUR"), QStringLiteral("2011-03-01T05:00:00"));
        // No next hour's file comes here to wait for.
        env.insert(QStringLiteral("VANTREL_RINEX_WAIT"), QStringLiteral("0"));
        QProcess script;
        script.setProcessEnvironment(env);
        script.setWorkingDirectory(folder);
        if (unshare.isEmpty())
            script.start(Script, arguments);
        else
            script.start(QStringLiteral("unshare"), unshare + QStringList{Script} + arguments);
        EXPECT_TRUE(script.waitForFinished(120000));
        out = QString::fromUtf8(script.readAllStandardOutput());
        err = QString::fromUtf8(script.readAllStandardError());
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }
    QStringList Entries(const QString& where) const {
        return QDir(where).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString folder;
    QString out, err;
};

// The operator's skeleton wins over the stream, with a warning for each field the stream says otherwise.
TEST_F(RinexScript, TheSkeletonsHeaderWinsWithAWarningWhereTheStreamDisagrees) {
    const QString file = PutHour();
    const auto line = [](const QString& fields, const char* label) {
        return fields.leftJustified(60, u' ') + QLatin1String(label);
    };
    const QString skeleton = Put(
        dir.filePath(QStringLiteral("abmf.skl")),
        (QStringList{line(QStringLiteral("ABMF"), "MARKER NAME"), line(QStringLiteral("97103M001"), "MARKER NUMBER"),
                     line(QStringLiteral("5035K69747          SEPT POLARX5        5.3.2"), "REC # / TYPE / VERS"),
                     // The stream's antenna, serial and all: no warning for it.
                     line(QStringLiteral("24222               ASH701945E_M    NONE"), "ANT # / TYPE"),
                     line(QStringLiteral("  4581694.6288   556114.3725  4389358.4678"), "APPROX POSITION XYZ"),
                     line(QStringLiteral("        0.0349        0.0000        0.0000"), "ANTENNA: DELTA H/E/N"),
                     line(QString(), "END OF HEADER")}
             .join(u'\n') +
         u'\n')
            .toLatin1());
    ASSERT_EQ(
        Run({QStringLiteral("--skeleton"), skeleton, QStringLiteral("--monument"), QStringLiteral("1"),
             QStringLiteral("--receiver"), QStringLiteral("2"), QStringLiteral("--country"), QStringLiteral("fra")},
            file),
        0)
        << err.toStdString();
    const QString name = QStringLiteral("ABMF12FRA_S_20110600500_01H_01S_MO.rnx.gz");
    EXPECT_EQ(out.trimmed().section(u' ', 0, 0), folder + u'/' + name) << out.toStdString();
    const TRinex rinex = ParseRinex(Gunzip(ReadWholeFile(folder + u'/' + name)));
    EXPECT_EQ(rinex.header.at(QStringLiteral("REC # / TYPE / VERS")),
              QStringLiteral("5035K69747          SEPT POLARX5        5.3.2").leftJustified(60, u' '));
    EXPECT_EQ(rinex.header.at(QStringLiteral("MARKER NUMBER")).trimmed(), QStringLiteral("97103M001"));
    EXPECT_EQ(rinex.header.at(QStringLiteral("ANT # / TYPE")).left(40),
              QStringLiteral("24222               ASH701945E_M    NONE"));
    EXPECT_EQ(rinex.epochs.size(), 84);
    // The stream names a receiver type and no serial or version: one warning, for the type.
    const QStringList warnings = err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(warnings.size(), 1) << err.toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("receiver type: the stream says \"TRIMBLE NETR5\", the skeleton "
                                                    "\"SEPT POLARX5\"")))
        << err.toStdString();

    // A skeleton whose position is 3 m from the stream's antenna: warned of too.
    Put(skeleton, line(QStringLiteral("  4581697.6288   556114.3725  4389358.4678"), "APPROX POSITION XYZ").toLatin1());
    ASSERT_EQ(Run({QStringLiteral("--skeleton"), skeleton}, file), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("warning: position (more than 1 m apart)"))) << err.toStdString();
}

// Given options, files elsewhere, or nothing to convert: a non-zero status with its reason, and no RINEX.
TEST_F(RinexScript, WhatCannotBeConvertedExitsNonZeroWithItsReasonAndWritesNothing) {
    const QString file = PutHour();
    const QString nmeaOnly = Put(folder + QStringLiteral("/abmf060g_2011.cap"),
                                 built::Nmea("GPGGA,055900.00,4345.282,N,00655.234,E,1,08,1.0,1320.3,M,,M,,").bytes);
    struct TCase {
        const char* what;
        QStringList arguments;
        QString file;
        const char* hour;
        int code;
        const char* reason;
    } cases[] = {
        {"country",
         {QStringLiteral("--country"), QStringLiteral("F1")},
         file,
         "2011-03-01T05:00:00",
         2,
         "the country must be three letters"},
        {"monument",
         {QStringLiteral("--monument"), QStringLiteral("12")},
         file,
         "2011-03-01T05:00:00",
         2,
         "the monument number must be one digit"},
        {"missing skeleton",
         {QStringLiteral("--skeleton"), dir.filePath(QStringLiteral("none.skl"))},
         file,
         "2011-03-01T05:00:00",
         2,
         "cannot be read"},
        {"another hour's file", {}, file, "2011-03-01T06:00:00", 2, "is not the file of the hour 2011-03-01T06:00:00"},
        {"no observations", {}, nmeaOnly, "2011-03-01T06:00:00", 1, "holds no RTCM 3 or UBX observation messages"},
        {"output folder is a file", {QStringLiteral("--out"), file}, file, "2011-03-01T05:00:00", 1, "does not exist"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = Entries(folder);
        QProcess script;
        QProcessEnvironment withHour;
        withHour.insert(QStringLiteral("PATH"),
                        QFileInfo(QStringLiteral(VANTREL_BINARY)).path() + QStringLiteral(":/usr/bin:/bin"));
        withHour.insert(QStringLiteral("VANTREL_FILE"), c.file);
        withHour.insert(QStringLiteral("VANTREL_SITE"), QStringLiteral("abmf"));
        withHour.insert(QStringLiteral("VANTREL_HOUR"), QLatin1String(c.hour));
        withHour.insert(QStringLiteral("VANTREL_RINEX_WAIT"), QStringLiteral("0"));
        script.setProcessEnvironment(withHour);
        script.start(Script, c.arguments);
        ASSERT_TRUE(script.waitForFinished(120000));
        EXPECT_EQ(script.exitCode(), c.code);
        const QString said = QString::fromUtf8(script.readAllStandardError());
        EXPECT_TRUE(said.contains(QLatin1String(c.reason))) << said.toStdString();
        EXPECT_TRUE(script.readAllStandardOutput().isEmpty());
        EXPECT_EQ(Entries(folder), before);
    }

    // An hour without data is no failure: nothing to write.
    EXPECT_EQ(Run({}, QString()), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("has no data; nothing written"))) << out.toStdString();
}

// The service's sandbox, as far as it can be made without systemd as PID 1 (not so where this was written): the
// whole file system read-only but the hour's folder, as ProtectSystem=strict with ReadWritePaths= gives, and an
// environment as bare as the unit's with an unusable home and temporary folder. The RINEX is written beside the
// hour's file and nothing else anywhere.
TEST_F(RinexScript, UnderTheServicesLimitsItWritesOnlyBesideTheHoursFile) {
    if (const QString why = WhyNoPrivateMounts(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString file = PutHour();
    const QString notAFolder = Put(dir.filePath(QStringLiteral("plain-file")), "x");
    const QStringList elsewhere = Entries(dir.path());
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), notAFolder);
    env.insert(QStringLiteral("TMPDIR"), notAFolder);
    const QString readOnly = QStringLiteral(
        "mount --make-rprivate / && mount --bind \"$1\" \"$1\" && mount --bind \"$2\" \"$2\" && "
        "mount -o remount,bind,ro / && mount -o remount,bind,ro \"$1\" && mount -o remount,bind,rw \"$2\" && "
        "shift 2 && exec \"$@\"");
    ASSERT_EQ(Run({}, file, env,
                  {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), readOnly, QStringLiteral("sh"),
                   dir.path(), folder}),
              0)
        << err.toStdString();
    EXPECT_EQ(Entries(folder), (QStringList{QStringLiteral("ABMF00XXX_S_20110600500_01H_01S_MO.rnx.gz"),
                                            QStringLiteral("abmf060f_2011.cap")}));
    EXPECT_EQ(Entries(dir.path()), elsewhere);
    EXPECT_EQ(ReadWholeFile(notAFolder), QByteArray("x"));

    // The same limits without the hour's folder writable: the script says so and fails.
    const QStringList before = Entries(folder);
    ASSERT_EQ(Run({}, file, env,
                  {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), readOnly, QStringLiteral("sh"),
                   dir.path(), notAFolder}),
              1);
    EXPECT_TRUE(err.contains(QStringLiteral("no temporary folder can be made in ") + folder)) << err.toStdString();
    EXPECT_EQ(Entries(folder), before);
}

} // namespace
