#include "TContentSummary.h"
#include "TFrameScanner.h"
#include "support/QtPrinters.h"
#include "RealSamples.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

// Readable failures; internal, so that no other test file's printer can clash with these.
static void PrintTo(const QJsonValue& value, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}
static void PrintTo(const QJsonArray& array, std::ostream* os) {
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

// The summary of each real sample against what two decoders written apart from ours make of the same bytes:
// convbin's RINEX observation file and gpsdecode's JSON lines, both run live.
namespace {

QByteArray Sample(const QString& name) {
    return samples::Read(name);
}

struct TGroundTruthSample {
    const char* name;
    const char* format; // convbin's name of the input format
    // A time in the week the sample was recorded on, for both convbin and the summary's arrival; it is on the
    // same day of the week as the epochs, since a GLONASS epoch names only its day's time.
    int year, month, day, hour;
};

const std::vector<TGroundTruthSample> Samples = {
    {"rtcm3-2.log", "rtcm3", 2020, 1, 7, 6},
    {"rtcm3.2.log", "rtcm3", 2020, 1, 8, 21},
    {"ublox-zed-f9t-rtcm3.log", "rtcm3", 2020, 1, 9, 8},
    {"ublox-zed-f9p_hpg1.11.log", "ubx", 2019, 4, 12, 1},
};

struct TOurs {
    QJsonObject json;
    qsizetype firstFrameAt = -1;
};

// The stream from its first whole frame on, as the station would feed it, all arriving at one time near its epochs.
TOurs Summarise(const QByteArray& stream, const TGroundTruthSample& sample) {
    TOurs ours;
    TFrameScanner scanner;
    TContentSummary summary;
    const TArrival arrival{EncodeDateTime(sample.year, sample.month, sample.day, sample.hour), 18, false};
    scanner.Feed(stream.constData(), stream.size(), [&](const TFrame& frame) {
        if (ours.firstFrameAt < 0)
            ours.firstFrameAt = stream.indexOf(frame.bytes);
        summary.Add(frame, arrival);
    });
    scanner.Reset();
    ours.json = summary.ToJson(3600.0);
    return ours;
}

struct TRinex {
    std::multimap<QString, QString> header; // label -> the 60 columns before it
    std::vector<QString> epochs;            // "yyyy mm dd hh mm ss.sssssss" of each epoch record
};

TRinex ReadRinex(const QString& path) {
    TRinex rinex;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    bool inHeader = true;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).chopped(1);
        if (inHeader) {
            const QString label = line.mid(60).trimmed();
            rinex.header.emplace(label, line.left(60));
            inHeader = label != QStringLiteral("END OF HEADER");
        } else if (line.startsWith(u'>')) {
            rinex.epochs.push_back(line.mid(2, 27));
        }
    }
    return rinex;
}

QString Header(const TRinex& rinex, const char* label) {
    const auto it = rinex.header.find(QString::fromLatin1(label));
    return it == rinex.header.end() ? QString() : it->second;
}

// GPS alone, so that each epoch record is one GPS epoch.
TRinex Convbin(const QString& program, const QByteArray& stream, const TGroundTruthSample& sample) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.") + QString::fromLatin1(sample.format));
    QFile file(input);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stream) == stream.size());
    file.close();
    QProcess convbin;
    convbin.setWorkingDirectory(dir.path());
    convbin.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("-r"),
                          QString::fromLatin1(sample.format),
                          QStringLiteral("-tr"),
                          QStringLiteral("%1/%2/%3").arg(sample.year).arg(sample.month).arg(sample.day),
                          QStringLiteral("%1:00:00").arg(sample.hour),
                          QStringLiteral("-v"),
                          QStringLiteral("3.04"),
                          QStringLiteral("-od"),
                          QStringLiteral("-os"),
                          QStringLiteral("-d"),
                          dir.path(),
                          QStringLiteral("-o"),
                          dir.filePath(QStringLiteral("out.obs"))};
    for (const char* system : {"R", "E", "J", "S", "C", "I"})
        arguments << QStringLiteral("-y") << QString::fromLatin1(system);
    convbin.start(program, arguments << input);
    EXPECT_TRUE(convbin.waitForStarted(10000));
    EXPECT_TRUE(convbin.waitForFinished(60000)) << convbin.readAll().toStdString();
    EXPECT_EQ(convbin.exitStatus(), QProcess::NormalExit);
    return ReadRinex(dir.filePath(QStringLiteral("out.obs")));
}

// The 1005 to 1008 and 1033 lines; gpsdecode's other lines are not always valid JSON, so they are left out.
std::vector<QJsonObject> GpsdecodeStationLines(const QString& program, const QByteArray& stream) {
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : samples::GpsdecodeLines(program, stream)) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const int type = object.value(QStringLiteral("type")).toInt();
        if (object.value(QStringLiteral("class")) == QStringLiteral("RTCM3") &&
            (type == 1005 || type == 1006 || type == 1007 || type == 1008 || type == 1033))
            lines.push_back(object);
    }
    return lines;
}

// "2020-01-08T20:38:17.000" from "2020 01 08 20 38 17.0000000", to the millisecond.
QString RinexEpochText(const QString& epoch) {
    const QStringList f = epoch.simplified().split(u' ');
    if (f.size() != 6)
        return epoch;
    const double seconds = f[5].toDouble();
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(f[0], f[1].rightJustified(2, u'0'), f[2].rightJustified(2, u'0'), f[3].rightJustified(2, u'0'),
             f[4].rightJustified(2, u'0'))
        .arg(seconds, 6, 'f', 3, u'0');
}

class GroundTruth : public ::testing::Test {
protected:
    void SetUp() override {
        convbin_ = QStandardPaths::findExecutable(QStringLiteral("convbin"));
        gpsdecode_ = QStandardPaths::findExecutable(QStringLiteral("gpsdecode"));
        if (convbin_.isEmpty() || gpsdecode_.isEmpty())
            GTEST_SKIP() << "convbin (Debian package rtklib) or gpsdecode (gpsd-clients) is not installed; both are "
                            "in packages.txt";
    }
    QString convbin_, gpsdecode_;
};

std::vector<double> Numbers(const QString& text) {
    std::vector<double> numbers;
    for (const QString& field : text.split(u' ', Qt::SkipEmptyParts))
        numbers.push_back(field.toDouble());
    return numbers;
}

// A text of the summary as convbin writes it in a fixed-width header field; an absent one is blank there.
QString Field(const QJsonValue& value, int width) {
    return value.toString().leftJustified(width, u' ', true);
}

TEST_F(GroundTruth, AntennaReferencePointEqualsConvbinsApproxPositionAndGpsdecodes) {
    for (const TGroundTruthSample& sample : Samples) {
        SCOPED_TRACE(sample.name);
        const QByteArray stream = Sample(QString::fromLatin1(sample.name));
        const TOurs ours = Summarise(stream, sample);
        const std::vector<double> theirs =
            Numbers(Header(Convbin(convbin_, stream.mid(ours.firstFrameAt), sample), "APPROX POSITION XYZ"));
        ASSERT_EQ(theirs.size(), 3U);
        std::vector<QJsonObject> positions;
        for (const QJsonObject& line : GpsdecodeStationLines(gpsdecode_, stream))
            if (line.value(QStringLiteral("type")).toInt() <= 1006)
                positions.push_back(line);
        const QJsonArray arp = ours.json.value(QStringLiteral("arp_ecef_m")).toArray();
        if (positions.empty()) {
            // convbin writes zeros when the stream names no position.
            EXPECT_TRUE(ours.json.value(QStringLiteral("arp_ecef_m")).isNull());
            EXPECT_EQ(theirs, std::vector<double>(3, 0.0));
            continue;
        }
        ASSERT_EQ(arp.size(), 3);
        const char* axes[] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(arp[i].toDouble(), theirs[std::size_t(i)], 0.0005) << axes[i];
            EXPECT_NEAR(arp[i].toDouble(), positions.back().value(QString::fromLatin1(axes[i])).toDouble(), 0.0005)
                << axes[i];
        }
    }
}

TEST_F(GroundTruth, StationIdsAndDescriptorsEqualGpsdecodesAndConvbins) {
    for (const TGroundTruthSample& sample : Samples) {
        SCOPED_TRACE(sample.name);
        const QByteArray stream = Sample(QString::fromLatin1(sample.name));
        const TOurs ours = Summarise(stream, sample);
        QJsonArray ids;
        std::map<QString, QJsonValue> latest; // gpsdecode's field -> its last value in the stream
        for (const QJsonObject& line : GpsdecodeStationLines(gpsdecode_, stream)) {
            if (const QJsonValue id = line.value(QStringLiteral("station_id")); !ids.contains(id))
                ids.append(id);
            for (const char* key : {"desc", "serial", "receiver", "firmware"})
                if (line.contains(QString::fromLatin1(key)))
                    latest[QString::fromLatin1(key)] = line.value(QString::fromLatin1(key));
        }
        if (sample.format == QStringLiteral("rtcm3")) { // EXPECT_* expands to an if of its own
            EXPECT_FALSE(ids.isEmpty());
        }
        EXPECT_EQ(ours.json.value(QStringLiteral("station_ids")).toArray(), ids);
        for (const auto& [theirs, ourKey] : std::map<QString, QString>{{"desc", "antenna"},
                                                                       {"serial", "antenna_serial"},
                                                                       {"receiver", "receiver"},
                                                                       {"firmware", "receiver_firmware"}}) {
            SCOPED_TRACE(ourKey.toStdString());
            const auto it = latest.find(theirs);
            EXPECT_EQ(ours.json.value(ourKey), it == latest.end() ? QJsonValue() : it->second);
        }

        const TRinex rinex = Convbin(convbin_, stream.mid(ours.firstFrameAt), sample);
        if (sample.format != QStringLiteral("rtcm3"))
            continue;
        EXPECT_EQ(Header(rinex, "ANT # / TYPE").left(40), Field(ours.json.value(QStringLiteral("antenna_serial")), 20) +
                                                              Field(ours.json.value(QStringLiteral("antenna")), 20));
        EXPECT_EQ(Header(rinex, "REC # / TYPE / VERS"),
                  Field(ours.json.value(QStringLiteral("receiver_serial")), 20) +
                      Field(ours.json.value(QStringLiteral("receiver")), 20) +
                      Field(ours.json.value(QStringLiteral("receiver_firmware")), 20));
    }
}

// With the UBX frames of the mixed sample between its RTCM 3 ones, convbin drops two of its GPS epochs (it
// writes all 26 from the RTCM 3 frames alone), so it is handed those frames alone; their counts by type equal
// gpsdecode's on the whole stream.
QByteArray WhatConvbinReads(const QByteArray& stream, const TGroundTruthSample& sample) {
    QByteArray rtcm;
    TFrameScanner scanner;
    scanner.Feed(stream.constData(), stream.size(), [&](const TFrame& frame) {
        if (frame.protocol == TProtocol::Rtcm3)
            rtcm += frame.bytes;
    });
    return sample.format == QStringLiteral("rtcm3") ? rtcm : stream.mid(Summarise(stream, sample).firstFrameAt);
}

TEST_F(GroundTruth, GpsEpochsEqualConvbinsEpochRecords) {
    // convbin writes no GPS observation from the other two samples (legacy 1004 and GPS MSM 7), so they have
    // nothing to compare with.
    for (const char* name : {"ublox-zed-f9t-rtcm3.log", "ublox-zed-f9p_hpg1.11.log"}) {
        SCOPED_TRACE(name);
        const auto sample = std::find_if(Samples.begin(), Samples.end(),
                                         [&](const TGroundTruthSample& s) { return qstrcmp(s.name, name) == 0; });
        ASSERT_NE(sample, Samples.end());
        const QByteArray stream = Sample(QString::fromLatin1(name));
        const TOurs ours = Summarise(stream, *sample);
        const TRinex rinex = Convbin(convbin_, WhatConvbinReads(stream, *sample), *sample);
        ASSERT_FALSE(rinex.epochs.empty());
        EXPECT_EQ(ours.json.value(QStringLiteral("epochs")).toInteger(), qint64(rinex.epochs.size()));
        EXPECT_EQ(ours.json.value(QStringLiteral("first_epoch_gps")).toString(), RinexEpochText(rinex.epochs.front()));
        EXPECT_EQ(ours.json.value(QStringLiteral("last_epoch_gps")).toString(), RinexEpochText(rinex.epochs.back()));
    }
}

// convbin writes no GPS epoch from the legacy 1004 sample, so there gpsdecode's time of week is the other side.
TEST_F(GroundTruth, LegacyGpsEpochsEqualGpsdecodesTimesOfWeek) {
    const TGroundTruthSample& sample = Samples.front();
    ASSERT_STREQ(sample.name, "rtcm3-2.log");
    const QByteArray stream = Sample(QString::fromLatin1(sample.name));
    std::set<qint64> towMs;
    static const QRegularExpression legacy(QStringLiteral("\"type\":100[1-4],.*?\"tow\":(\\d+)"));
    for (const QByteArray& line : samples::GpsdecodeLines(gpsdecode_, stream))
        if (const QRegularExpressionMatch match = legacy.match(QString::fromUtf8(line)); match.hasMatch())
            towMs.insert(match.captured(1).toLongLong());
    ASSERT_FALSE(towMs.empty());
    // The week of the arrival, which starts on the Sunday before it.
    const QDate arrival(sample.year, sample.month, sample.day);
    const QDateTime week(arrival.addDays(-(arrival.dayOfWeek() % 7)), QTime(0, 0), Qt::UTC);
    const auto text = [&](qint64 ms) {
        return week.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    };
    const TOurs ours = Summarise(stream, sample);
    EXPECT_EQ(ours.json.value(QStringLiteral("epochs")).toInteger(), qint64(towMs.size()));
    EXPECT_EQ(ours.json.value(QStringLiteral("first_epoch_gps")).toString(), text(*towMs.begin()));
    EXPECT_EQ(ours.json.value(QStringLiteral("last_epoch_gps")).toString(), text(*towMs.rbegin()));
}

} // namespace
