#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <map>

#include "E2eFixture.h"
#include "E2eHttp.h"
#include "content/FrameBuilder.h"
#include "content/RealSamples.h"

// What the program reads of a real stream, through the built program: its record, its metrics, its events, and
// "--inspect" of the capture it made, which must all agree.
namespace {

// Mid-hour, so no run here meets the end of an hour.
QDateTime MidHourUtc() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime(now.date(), QTime(now.time().hour(), 20), Qt::UTC);
}

QJsonObject LastRecord(const QString& recordFile) {
    const QList<QByteArray> lines = ReadWholeFile(recordFile).trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

// The record's figures that do not depend on when the bytes arrived or how much of the hour the program saw.
QJsonObject Comparable(QJsonObject content) {
    for (const char* key : {"latency_s", "expected_epochs", "completeness"})
        content.remove(QLatin1String(key));
    return content;
}

// vantrel_frames_total by protocol and type.
std::map<QString, qint64> FrameSeries(const QByteArray& metrics) {
    std::map<QString, qint64> series;
    static const QRegularExpression line(
        QStringLiteral("^vantrel_frames_total\\{[^}]*protocol=\"(\\w+)\",type=\"([^\"]*)\"\\} (\\d+)$"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromUtf8(metrics)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        series[m.captured(1) + QLatin1Char('/') + m.captured(2)] = m.captured(3).toLongLong();
    }
    return series;
}

std::map<QString, qint64> RecordTypes(const QJsonObject& content) {
    std::map<QString, qint64> types;
    for (const char* protocol : {"rtcm3", "ubx", "nmea"}) {
        const QJsonObject counts = content[QLatin1String(protocol)][QStringLiteral("types")].toObject();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            types[QLatin1String(protocol) + QLatin1Char('/') + it.key()] = it.value().toInteger();
    }
    return types;
}

QJsonObject InspectOf(const QString& file) {
    QProcess inspect;
    inspect.start(QStringLiteral(VANTREL_BINARY), {QStringLiteral("--inspect"), file});
    EXPECT_TRUE(inspect.waitForFinished(60000));
    EXPECT_EQ(inspect.exitCode(), 0) << inspect.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(inspect.readAllStandardOutput()).object();
}

class Content : public E2e {
protected:
    QStringList Args(const QString& site, const QStringList& more = {}) {
        return QStringList{QStringLiteral("-s"), site, QStringLiteral("-d"), vantrel.CaptureFolder(),
                           QStringLiteral("+l"), QStringLiteral("+a"), QStringLiteral("--http"),
                           QStringLiteral("127.0.0.1:0")} +
               more;
    }
    // Sends in pieces of a receiver's size and waits until the program has written all of it.
    void Send(QTcpSocket& sender, quint16 http, const QByteArray& bytes, qint64 writtenBefore = 0) {
        for (qsizetype at = 0; at < bytes.size(); at += 700)
            sender.write(bytes.mid(at, 700));
        ASSERT_TRUE(WaitUntil([&] {
            const QJsonObject status = QJsonDocument::fromJson(Http(http, "/status.json").body).object();
            return status[QStringLiteral("bytes_written")].toInteger() == writtenBefore + bytes.size();
        })) << Describe();
    }
};
} // namespace

// Each real sample replayed into a server: the capture is what was sent, and the hour's record, the live metrics
// and "--inspect" of the capture say the same of it, with the RTCM 3 counts gpsdecode finds.
class ContentReplay : public Content, public ::testing::WithParamInterface<const char*> {};

TEST_P(ContentReplay, TheRecordTheMetricsAndInspectionOfTheCaptureAgree) {
    {
        const char* name = GetParam();
        const QByteArray sample = samples::Read(QLatin1String(name));
        ASSERT_FALSE(sample.isEmpty());
        VantrelProcess& p = vantrel;
        p.FakeWallClock(MidHourUtc().toSecsSinceEpoch(), 1);
        const QString site = QStringLiteral("rply");
        const quint16 port = p.StartServer(Args(site));
        ASSERT_NE(port, 0) << Describe();
        const quint16 http = ReportedHttpPort(p);
        ASSERT_NE(http, 0) << Describe();
        QTcpSocket sender;
        ASSERT_TRUE(ConnectToProgram(sender, port));
        Send(sender, http, sample);
        // A sample that ends inside a frame leaves it held until its connection ends.
        sender.disconnectFromHost();
        ASSERT_TRUE(WaitUntil([&] {
            return QJsonDocument::fromJson(Http(http, "/status.json").body).object()[QStringLiteral("clients")].toInt() ==
                   0;
        }));
        const QByteArray metrics = Http(http, "/metrics").body;
        const QJsonObject live =
            QJsonDocument::fromJson(Http(http, "/status.json").body).object()[QStringLiteral("content")].toObject();
        Terminate();

        const QStringList files = CaptureFiles(p.CaptureFolder());
        ASSERT_EQ(files.size(), 1);
        const QString capture = p.CaptureFolder() + files.first();
        EXPECT_EQ(ReadWholeFile(capture), sample) << FirstDifference(ReadWholeFile(capture), sample);
        const QJsonObject record = LastRecord(p.CaptureFolder() + site + QStringLiteral(".hours.jsonl"));
        const QJsonObject content = record[QStringLiteral("content")].toObject();
        ASSERT_FALSE(content.isEmpty()) << QJsonDocument(record).toJson().toStdString();
        const QJsonObject inspected = InspectOf(capture);
        EXPECT_EQ(inspected[QStringLiteral("bytes")].toInteger(), sample.size());
        EXPECT_EQ(Comparable(content), Comparable(inspected[QStringLiteral("content")].toObject()))
            << QJsonDocument(content).toJson().toStdString()
            << QJsonDocument(inspected[QStringLiteral("content")].toObject()).toJson().toStdString();
        EXPECT_EQ(Comparable(live[QStringLiteral("hour")].toObject()), Comparable(content));

        // Live: every type's counter, the errors and the epochs, as the record has them.
        EXPECT_EQ(FrameSeries(metrics), RecordTypes(content)) << metrics.toStdString();
        EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_unframed_bytes_total")),
                  content[QStringLiteral("unframed_bytes")].toDouble());
        EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_epochs_total")), content[QStringLiteral("epochs")].toDouble());
        EXPECT_EQ(Metric(metrics, QStringLiteral("vantrel_in_corruption")), 0);
        EXPECT_EQ(PromtoolComplaint(metrics), QString());

        // An independent decoder's RTCM 3 counts.
        const QString gpsdecode = QStandardPaths::findExecutable(QStringLiteral("gpsdecode"));
        ASSERT_FALSE(gpsdecode.isEmpty()) << "gpsdecode is missing: install gpsd-clients";
        std::map<QString, qint64> decoded;
        static const QRegularExpression type(QStringLiteral("\"class\":\"RTCM3\".*?\"type\":(\\d+)"));
        for (const QByteArray& line : samples::GpsdecodeLines(gpsdecode, sample))
            if (const QRegularExpressionMatch m = type.match(QString::fromUtf8(line)); m.hasMatch())
                ++decoded[QStringLiteral("rtcm3/") + m.captured(1)];
        std::map<QString, qint64> ours;
        for (const auto& [key, count] : RecordTypes(content))
            if (key.startsWith(QStringLiteral("rtcm3/")))
                ours[key] = count;
        EXPECT_EQ(ours, decoded);
    }
}
INSTANTIATE_TEST_SUITE_P(Samples, ContentReplay,
                         ::testing::Values("rtcm3-2.log", "rtcm3.2.log", "ublox-zed-f9t-rtcm3.log",
                                           "ublox-zed-f9p_hpg1.11.log"),
                         [](const ::testing::TestParamInfo<const char*>& sample) {
                             return std::to_string(sample.index);
                         });

// With inspection off nothing is read: no content in the record, none of its series.
TEST_F(Content, OffReadsNothingAndReportsNothing) {
    const QByteArray sample = samples::Read(QStringLiteral("rtcm3-2.log"));
    const quint16 port = vantrel.StartServer(Args(QStringLiteral("off1"), {QStringLiteral("--content"), "off"}));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = ReportedHttpPort(vantrel);
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    Send(sender, http, sample);
    const QByteArray metrics = Http(http, "/metrics").body;
    EXPECT_FALSE(metrics.contains("vantrel_frames_total")) << metrics.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(Http(http, "/status.json").body).object()[QStringLiteral("content")],
              QJsonObject({{QStringLiteral("enabled"), false}}));
    Terminate();
    const QJsonObject record = LastRecord(vantrel.CaptureFolder() + QStringLiteral("off1.hours.jsonl"));
    EXPECT_FALSE(record.contains(QStringLiteral("content"))) << QJsonDocument(record).toJson().toStdString();
    EXPECT_EQ(record[QStringLiteral("bytes")].toInteger(), sample.size());
}

// A stream that turns to garbage is corrupted after the time set, and no longer at its next valid frame; each is
// logged and reaches the event command.
TEST_F(Content, GarbageBeginsACorruptionAndTheNextValidFrameEndsIt) {
    const QString events = vantrel.Home() + QStringLiteral("/events.txt");
    const quint16 port = vantrel.StartServer(
        Args(QStringLiteral("cor1"), {QStringLiteral("--corrupted-after"), QStringLiteral("1"),
                                      QStringLiteral("--on-event"), QStringLiteral("echo $VANTREL_EVENT >> ") + events}));
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    const QByteArray frame = built::StationHeader(1077, 610).bytes;
    sender.write(frame);
    // Garbage, in pieces, for longer than the threshold.
    QElapsedTimer garbage;
    garbage.start();
    qint64 sentGarbage = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            sender.write(QByteArray(512, 'A'));
            sentGarbage += 512;
            return vantrel.LogText().contains(QStringLiteral("?Begin_Corrupted: "));
        },
        EventWaitMs))
        << Describe();
    EXPECT_GE(garbage.elapsed(), 900) << "not before its second";
    sender.write(frame);
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral(" End_Corrupted: a valid frame again"))) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(events).contains("end_corrupted"); })) << Describe();
    QList<QByteArray> corruption; // the clock's events may come too, on a machine whose clock is not in sync
    for (const QByteArray& line : ReadWholeFile(events).split('\n'))
        if (line.contains("corrupted"))
            corruption << line;
    EXPECT_EQ(corruption, QList<QByteArray>({"begin_corrupted", "end_corrupted"}));
    EXPECT_GT(sentGarbage, 0);
}

// The station ID the stream carries changes: an event, also when the change comes after a restart.
TEST_F(Content, AChangedStationIdIsAnEventAlsoAcrossARestart) {
    const QStringList args = Args(QStringLiteral("sid1"));
    quint16 port = vantrel.StartServer(args);
    ASSERT_NE(port, 0) << Describe();
    {
        QTcpSocket sender;
        ASSERT_TRUE(ConnectToProgram(sender, port));
        sender.write(built::StationHeader(1077, 610).bytes + built::StationHeader(1077, 610).bytes);
        sender.flush();
        ASSERT_TRUE(WaitUntil([&] { return Http(ReportedHttpPort(vantrel), "/metrics").body.contains("station_id=\"610\""); }))
            << Describe();
        EXPECT_EQ(vantrel.CountInLog(QStringLiteral("?Station changed")), 0) << "a first ID is no change";
        sender.write(built::StationHeader(1077, 611).bytes);
        ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("?Station changed: station ID 611, was 610"))) << Describe();
    }
    Terminate();

    VantrelProcess& again = vantrel;
    port = again.StartServer(args);
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    sender.write(built::StationHeader(1077, 612).bytes);
    ASSERT_TRUE(again.WaitForLog(QStringLiteral("?Station changed: station ID 612, was 611"))) << Describe();
}

// An hour with data that lacked a type expected of it says which, when it is complete.
TEST_F(Content, TypesMissingFromACompletedHourAreNamed) {
    ASSERT_FALSE(QStringLiteral(VANTREL_LIBFAKETIME).isEmpty() ||
                 QStringLiteral(VANTREL_LIBFAKETIME).endsWith(QStringLiteral("NOTFOUND")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime gpsHour(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    // Eight seconds before the end of a GPS hour, by the program's clock.
    vantrel.FakeWallClock(gpsHour.addSecs(3600 - 8 - DefaultGpsOffsetSeconds).toSecsSinceEpoch(), 1);
    const quint16 port = vantrel.StartServer(Args(
        QStringLiteral("tms1"), {QStringLiteral("--expect-types"), QStringLiteral("1005,1077,1230")}));
    ASSERT_NE(port, 0) << Describe();
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    sender.write(built::Arp(1005, 11141450187LL, -48428537712LL, 39854960135LL).bytes +
                 built::StationHeader(1077, 2003).bytes);
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("?Types missing in the hour "), 30000)) << Describe();
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("\\?Types missing in the hour (\\S+) GPS: (.*)$"),
                           QRegularExpression::MultilineOption)
            .match(vantrel.LogText());
    ASSERT_TRUE(said.hasMatch());
    EXPECT_EQ(said.captured(2).trimmed(), QStringLiteral("1230"));
    EXPECT_EQ(said.captured(1), gpsHour.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm")));
    // The event comes as the hour completes; its record follows once its file work is done.
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral(" complete: tms1"))) << Describe();
    Terminate();
    const QList<QByteArray> lines =
        ReadWholeFile(vantrel.CaptureFolder() + QStringLiteral("tms1.hours.jsonl")).trimmed().split('\n');
    const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    ASSERT_EQ(lines.size(), 2) << Describe();
    EXPECT_EQ(first[QStringLiteral("content")][QStringLiteral("rtcm3")][QStringLiteral("frames")].toInteger(), 2);
    EXPECT_EQ(first[QStringLiteral("content")][QStringLiteral("station_ids")].toArray(), QJsonArray{2003});
}

// The page a person opens shows what a real stream holds, in a real browser against the program itself.
TEST_F(Content, TheStatusPageShowsWhatARealStreamHolds) {
    const QByteArray sample = samples::Read(QStringLiteral("rtcm3-2.log"));
    vantrel.FakeWallClock(MidHourUtc().toSecsSinceEpoch(), 1);
    const quint16 port = vantrel.StartServer(Args(QStringLiteral("page")));
    ASSERT_NE(port, 0) << Describe();
    const quint16 http = ReportedHttpPort(vantrel);
    QTcpSocket sender;
    ASSERT_TRUE(ConnectToProgram(sender, port));
    Send(sender, http, sample);
    const QJsonObject hour = QJsonDocument::fromJson(Http(http, "/status.json").body)
                                 .object()[QStringLiteral("content")][QStringLiteral("hour")]
                                 .toObject();
    const QJsonArray ids = hour[QStringLiteral("station_ids")].toArray();
    ASSERT_EQ(ids.size(), 1) << QJsonDocument(hour).toJson().toStdString();
    const QString receiver = hour[QStringLiteral("receiver")].toString();
    ASSERT_FALSE(receiver.isEmpty()) << "the sample carries a 1033";

    QString browserError;
    const QString dom = HeadlessDom(QStringLiteral("http://127.0.0.1:%1/").arg(http), browserError);
    ASSERT_FALSE(dom.isEmpty()) << browserError.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<td id=\"c-stationId\" class=\"\">%1</td>").arg(ids[0].toInt())))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("id=\"c-receiver\" class=\"\">") + receiver.toHtmlEscaped()))
        << dom.toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("id=\"c-position\" class=\"\">not sent yet"))) << "it carries a 1006";
    EXPECT_TRUE(dom.contains(QStringLiteral(">Valid frames of RTCM 3<"))) << dom.toStdString();
    // Each type of the hour is a row with its count.
    const QJsonObject types = hour[QStringLiteral("rtcm3")][QStringLiteral("types")].toObject();
    ASSERT_FALSE(types.isEmpty());
    for (auto it = types.begin(); it != types.end(); ++it) {
        const QRegularExpression row(QStringLiteral("<tr data-protocol=\"rtcm3\" data-type=\"%1\"><td>[^<]*</td><td>%1</td>"
                                                    "<td class=\"n\">%2</td>")
                                         .arg(it.key())
                                         .arg(it.value().toInteger()));
        EXPECT_TRUE(row.match(dom).hasMatch()) << it.key().toStdString() << dom.toStdString();
    }
    sender.close();
    Terminate();
}
