/*
 * Loads the status page in a headless Chromium and checks the DOM that its script leaves behind.
 * The fixture serves the page and its three json sources from a QHttpServer on loopback, built
 * from a snapshot, a log and an hours function that a test may change before it calls DumpDom.
 * Browser and server share the test's event loop, so the wait for the browser has to keep that
 * loop running. Small regex helpers then pick cells, bars and table rows out of the dumped text,
 * where markup characters appear escaped.
 */
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "GpsHour.h"
#include "StatusJson.h"
#include "StatusPage.h"
#include "THourHistory.h"
#include "THourRecord.h"
#include "TLogTail.h"
#include "TStationSnapshot.h"

namespace {
// The history ends before this hour, so First is 48 hours earlier, 2026-03-01T00:00. First must
// stay below InProgress, as the two are initialised in the order they are written.
const qint64 InProgress = GpsHourOfIso(QStringLiteral("2026-03-03T00:00:00"));
const qint64 First = InProgress - THourHistory::Hours;
// Offsets from First. They must differ from one another and stay below THourHistory::Hours, as
// each marks one hour of its own kind.
const int GapAt = 5, PartialAt = 20, EmptyAt = 33;
const QString Markup = QStringLiteral("<script>alert(1)</script><b>bold</b>");

// Writes a record for each of the 48 hours but the gap, so 47 lines. An hour is missing from the
// file here, whereas the empty hour has a record with 0 bytes.
QByteArray HoursFile() {
    QByteArray lines;
    for (int i = 0; i < THourHistory::Hours; ++i) {
        if (i == GapAt)
            continue;
        THourRecord record;
        record.site = QStringLiteral("kx9_");
        record.hour = First + i;
        // Sizes run from 3,600,000 down to 3,360,000 (i % 7 = 6), so the bars differ, yet none
        // falls far behind the others and all ordinary hours are expected to be plain "full".
        record.bytes = i == EmptyAt ? 0 : 3600000 - 40000 * (i % 7);
        record.partial = i == PartialAt;
        record.covered = record.partial ? 1200 : 3600;
        // An hour without bytes has no capture file to name.
        if (record.bytes > 0)
            record.file = HourCaptureName(QString(), record.site, record.hour);
        lines += record.Line();
    }
    return lines;
}

// A station's page, served as the program serves it, with data the test controls.
class StatusPageBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const QString recordFile = dir.filePath(QStringLiteral("kx9_.hours.jsonl"));
        QFile file(recordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(HoursFile());
        // Closed here so that the lines are on disk before the first request reads them.
        file.close();

        snapshot.site = QStringLiteral("kx9_");
        snapshot.version = QStringLiteral("1.0.0");
        snapshot.mode = QStringLiteral("TCP Server");
        snapshot.linkText = QStringLiteral("TCP Server ACTIVE 2 clients");
        snapshot.capturing = snapshot.linkUp = true;
        snapshot.clients = 2;
        snapshot.bytesReceived = 123456789;
        snapshot.bytesWritten = 123450000;
        // Received is written plus queued: 123,450,000 + 6,789 = 123,456,789. Keep the three in
        // step when changing one.
        snapshot.bytesQueued = 6789;
        snapshot.programStartUtc = 1772323200; // 2026-03-01 00:00:00 UTC
        // One hour after the program started; the last byte below comes two days after that start,
        // at the beginning of InProgress.
        snapshot.socketStartUtc = 1772326800;
        snapshot.lastByteUtc = 1772496000;
        snapshot.latencySeconds = 0.4;
        snapshot.timeoutSeconds = 60;
        snapshot.currentFile = QStringLiteral("/srv/capture/kx9_062a_2026.cap");
        snapshot.currentFileSize = 52345;
        snapshot.outputFolder = QStringLiteral("/srv/capture/");
        // The cast comes before the shift, as 412 << 30 does not fit in an int.
        snapshot.freeBytes = qint64(412) << 30;
        snapshot.rateLast = 1004;
        snapshot.rateAverage = 998.6;
        snapshot.connects = 3;
        snapshot.reconnects = 1;
        // As many as HoursFile has records: 48 hours less the gap.
        snapshot.completedHours = 47;
        snapshot.outages = 1;
        snapshot.outageSeconds = 95.5;
        // With one line missing for the gap, index 46 is the last of the 47 records, that of the
        // hour just before InProgress.
        snapshot.lastHourRecord = QString::fromUtf8(HoursFile().split('\n').at(THourHistory::Hours - 2));
        snapshot.clockSynced = 0;

        log.Add(QStringLiteral("12.03.2026 10:00:00 GPS  TCPServer.Listen on port 4001"));
        log.Add(QStringLiteral("12.03.2026 10:00:01 GPS  ? peer sent ") + Markup);

        server.route(QStringLiteral("/"), [] {
            return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), StatusPageHtml());
        });
        server.route(QStringLiteral("/status.json"), [this] {
            // The count is tested before it is lowered. With 1, the first request sees 1 and is
            // answered, the second sees 0 and gets a 503, and so does each one after it.
            if (statusAnswers-- > 0)
                return QHttpServerResponse(QByteArrayLiteral("application/json"), StatusJson(snapshot));
            return QHttpServerResponse(QHttpServerResponse::StatusCode::ServiceUnavailable);
        });
        // recordFile is a local of SetUp, so it is captured by value. The route below calls hours
        // at each request, which lets a test put another function here after SetUp.
        hours = [recordFile] { return THourHistory::Read(recordFile, InProgress).Json(); };
        server.route(QStringLiteral("/hours.json"),
                     [this] { return QHttpServerResponse(QByteArrayLiteral("application/json"), hours()); });
        server.route(QStringLiteral("/log.json"),
                     [this] { return QHttpServerResponse(QByteArrayLiteral("application/json"), log.Json()); });
        // Port 0 lets the system pick a free one, so runs side by side do not collide; listen
        // returns 0 when it fails.
        port = server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
    }

    // The page's DOM after its script ran for 5 s of the browser's virtual time.
    QString DumpDom() {
        const QString dom = QString::fromUtf8(RunBrowser({QStringLiteral("--dump-dom")}));
        // scripts/screenshot-status-page asks for a picture of the page this way.
        const QString picture = qEnvironmentVariable("VANTREL_STATUS_PAGE_PNG");
        // The picture comes from a second load of the page, after the DOM was taken, so it cannot
        // change the text this call returns.
        if (!picture.isEmpty())
            RunBrowser({QStringLiteral("--screenshot=") + picture, QStringLiteral("--window-size=1280,900"),
                        QStringLiteral("--hide-scrollbars")});
        return dom;
    }

    // Its standard output. Only loopback is reachable, and the profile is a throwaway one.
    QByteArray RunBrowser(const QStringList& what) {
        QProcess browser;
        browser.setProgram(QStringLiteral("chromium"));
        // Chromium will not run as root with its sandbox on, and /dev/shm is often too small in a
        // container, hence those two switches. The profile lies in the fixture's folder and goes
        // away with it. The caller's switches are put before the address.
        browser.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                         QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
                                         QStringLiteral("--no-first-run"),
                                         QStringLiteral("--disable-background-networking"),
                                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                         QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                                         QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                                         QStringLiteral("--virtual-time-budget=5000")} +
                             what + QStringList{QStringLiteral("http://127.0.0.1:%1/").arg(port)});
        // Made before start, so the signal cannot be missed. A browser that fails to start never
        // sends it, and the wait below then runs its full 60 s.
        QSignalSpy finished(&browser, &QProcess::finished);
        browser.start();
        // The test's own server answers on this event loop, so the wait must run it.
        if (!finished.wait(60000)) {
            browser.kill();
            // Waits for the killed process to end, so that it is not still running when the
            // QProcess is destroyed.
            browser.waitForFinished(5000);
            ADD_FAILURE() << "the browser did not finish within 60 s";
        }
        const QByteArray out = browser.readAllStandardOutput();
        // Only a DOM dump has to print something; for a picture an empty output is normal.
        if (out.isEmpty() && what.contains(QStringLiteral("--dump-dom")))
            ADD_FAILURE() << "no DOM; the browser said: " << browser.readAllStandardError().toStdString();
        return out;
    }

    QTemporaryDir dir;
    // The routes read snapshot and log through this at each request, so a change made before
    // DumpDom shows on the page. Both stand above server and therefore outlive it.
    TStationSnapshot snapshot;
    TLogTail log;
    QHttpServer server;
    quint16 port = 0;
    int statusAnswers = 1000;
    std::function<QByteArray()> hours; // what /hours.json answers
};

// Finds the cell by its full id and returns its text as serialised, so "<" reads "&lt;". A missing
// cell, or one with elements inside, gives an empty string, which fails a comparison with real
// text.
QString CellText(const QString& dom, const QString& id, const QString& prefix = QStringLiteral("v-")) {
    const QRegularExpression cell(QStringLiteral("<td id=\"%1%2\"[^>]*>([^<]*)</td>").arg(prefix, id));
    return cell.match(dom).captured(1);
}

QString ContentCell(const QString& dom, const QString& id) {
    return CellText(dom, id, QStringLiteral("c-"));
}

// Each bar's kinds ("full", "partial low", …) by its hour.
QMap<QString, QString> BarKinds(const QString& dom) {
    QMap<QString, QString> kinds;
    // Needs data-hour to come after class within the tag. The capture takes all words after "bar",
    // so a bar with a second kind does not equal a single word.
    const QRegularExpression bar(QStringLiteral("<rect class=\"bar ([\\w ]+)\"[^>]*data-hour=\"([^\"]+)\""));
    for (auto match = bar.globalMatch(dom); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        kinds[m.captured(2)] = m.captured(1);
    }
    return kinds;
}

// The cells of the content card's row of one type.
QStringList TypeRow(const QString& dom, const QString& protocol, const QString& type) {
    // The lazy match stops at the first closing tag, so it cannot run on into the next row. The
    // dot does not match a line break, so the row has to be on one line.
    const QRegularExpression row(
        QStringLiteral("<tr data-protocol=\"%1\" data-type=\"%2\">(.*?)</tr>").arg(protocol, type));
    QStringList cells;
    const QRegularExpression cell(QStringLiteral("<td[^>]*>([^<]*)</td>"));
    // Without a matching row captured(1) is empty and so is the list, which is how a test shows
    // that a row is absent.
    for (auto m = cell.globalMatch(row.match(dom).captured(1)); m.hasNext();)
        cells << m.next().captured(1);
    return cells;
}

// A station that reads its stream: RTCM 3 at 1 Hz for the half hour it has covered, and a little NMEA.
void FillContent(TStationSnapshot& s) {
    TLiveContent& c = s.content;
    c.enabled = true;
    // Totals since the start, well above those of the hour below, so a page that mixed up the two
    // would show the wrong number.
    c.protocols[TProtocol::Rtcm3] = {9004, 2, {{QStringLiteral("1005"), 4}, {QStringLiteral("1077"), 9000}}};
    c.protocols[TProtocol::Nmea] = {30, 0, {{QStringLiteral("GNGGA"), 30}}};
    c.unframedBytes = 2048;
    c.epochs = 9000;
    c.identity.stationId = 610;
    c.identity.arp = TAntennaReferencePoint{4027893.8, 307045.6, 4919475.0, std::nullopt};
    // Holds tags, as a receiver's name comes from the stream and must reach the page as text.
    c.identity.receiver = QStringLiteral("RX <b>9</b>");
    c.identity.receiverFirmware = QStringLiteral("5.1");
    c.identity.antenna = QStringLiteral("ANT750 NONE");
    c.hourCoveredSeconds = 1800;
    // The hour is given as its record would hold it. Its numbers fit together: 2 + 1790 = 1792
    // frames, and 1790 of 1800 epochs give 0.9944.
    c.hour = QJsonDocument::fromJson(R"({
        "rtcm3": {"frames": 1792, "bad": 1, "types": {"1005": 2, "1077": 1790}},
        "nmea": {"sentences": 30, "bad": 0, "types": {"GNGGA": 30}},
        "unframed_bytes": 12, "station_ids": [610],
        "arp_ecef_m": [4027893.8, 307045.6, 4919475.0], "arp_llh": [50.7981, 4.3592, 123.4567],
        "antenna": "ANT750 NONE", "antenna_serial": null, "receiver": "RX <b>9</b>", "receiver_firmware": "5.1",
        "receiver_serial": null, "epochs": 1790, "first_epoch_gps": "2026-03-03T00:30:00.000",
        "last_epoch_gps": "2026-03-03T00:59:59.000", "interval_s": 1, "expected_epochs": 1800,
        "completeness": 0.9944, "latency_s": {"p50": 0.41, "p95": 0.83, "max": 1.52}})")
                 .object();
}
} // namespace

TEST_F(StatusPageBrowser, ShowsSiteValuesHourPlotAndLogLinesAsText) {
    const QString dom = DumpDom();

    EXPECT_TRUE(dom.contains(QStringLiteral("<h1 id=\"site\">kx9_</h1>"))) << dom.toStdString();
    EXPECT_TRUE(CellText(dom, QStringLiteral("bytesReceived")).startsWith(QStringLiteral("123,456,789 bytes")))
        << CellText(dom, QStringLiteral("bytesReceived")).toStdString();
    EXPECT_EQ(CellText(dom, QStringLiteral("linkText")), QStringLiteral("TCP Server ACTIVE 2 clients"));
    // 52,345 / 1024 is 51.1, so both the digit grouping and the rounding to one decimal are
    // checked.
    EXPECT_EQ(CellText(dom, QStringLiteral("currentFile")),
              QStringLiteral("/srv/capture/kx9_062a_2026.cap, 52,345 bytes (51.1 KiB)"));
    EXPECT_TRUE(dom.contains(QStringLiteral("class=\"up\""))) << "the page does not say the station answers";

    // Each of the 48 hours is a bar named by its hour; the gap, the empty and the partial hour stand out.
    const QMap<QString, QString> kinds = BarKinds(dom);
    // A bar missing from the page gives an empty kind and fails too, so the loop also proves that
    // all 48 are drawn.
    for (int i = 0; i < THourHistory::Hours; ++i) {
        const QString expected = i == GapAt       ? QStringLiteral("gap")
                                 : i == EmptyAt   ? QStringLiteral("empty")
                                 : i == PartialAt ? QStringLiteral("partial")
                                                  : QStringLiteral("full");
        EXPECT_EQ(kinds.value(GpsHourIso(First + i)), expected) << GpsHourIso(First + i).toStdString();
    }

    // The log line's markup is text on the page, not elements.
    EXPECT_TRUE(
        dom.contains(QStringLiteral("? peer sent &lt;script&gt;alert(1)&lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;")))
        << dom.toStdString();
    EXPECT_FALSE(dom.contains(Markup));
}

TEST_F(StatusPageBrowser, StationThatStopsAnsweringIsShownAsNotAnswering) {
    // The page gets its values once and is then refused, so it has something to keep showing after
    // the station falls silent.
    statusAnswers = 1;
    const QString dom = DumpDom();

    EXPECT_TRUE(dom.contains(QStringLiteral("<span id=\"state\" class=\"down\">Station not answering (HTTP 503); "
                                            "values below are from ")))
        << dom.toStdString();
    // The old values stay on the page, but the table is marked as stale.
    EXPECT_TRUE(dom.contains(QStringLiteral("<table id=\"panel\" class=\"stale\">"))) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<h1 id=\"site\">kx9_</h1>")));
}

// A station started a minute ago with 1.1 MiB captured: no hour before it is a gap, and its hour shows its bytes.
TEST_F(StatusPageBrowser, HoursBeforeTheFirstRecordAreNotYetCapturedAndTheHourInProgressShowsItsBytes) {
    // A fresh folder without a record file, in place of the fixture's 47 records: with no first
    // record, there is nothing an earlier hour could be missing from.
    QTemporaryDir folder;
    const QString current = HourCaptureName(folder.path() + QLatin1Char('/'), QStringLiteral("kx9_"), InProgress);
    QFile file(current);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1153434, 'x'));
    file.close();
    // Refers to the local folder, so it may be called only while this test runs, as DumpDom does.
    hours = [&] {
        return THourHistory::ReadOfSite(folder.path() + QLatin1Char('/'), QStringLiteral("kx9"), InProgress).Json();
    };
    snapshot.currentFile = current;
    snapshot.currentFileSize = 1160000; // grown since the hours were read
    snapshot.bytesQueued = 6789;        // received, written at the next flush
    snapshot.bytesHeld = 11;
    // The fixture's record of an earlier hour would contradict a station that has only just
    // started.
    snapshot.lastHourRecord.clear();

    const QString dom = DumpDom();
    const QMap<QString, QString> kinds = BarKinds(dom);
    for (int i = 0; i < THourHistory::Hours; ++i)
        EXPECT_EQ(kinds.value(GpsHourIso(First + i)), QStringLiteral("before")) << GpsHourIso(First + i).toStdString();
    EXPECT_EQ(kinds.value(GpsHourIso(InProgress)), QStringLiteral("progress")) << dom.toStdString();
    // Searched in the raw DOM rather than in kinds, so a gap bar at an hour outside the 48 would
    // be found as well.
    EXPECT_EQ(dom.count(QStringLiteral("<rect class=\"bar gap\"")), 0);
    // The scale is the hour in progress, at the size the latest status gives it, with what is still to be written.
    EXPECT_TRUE(dom.contains(QStringLiteral(">1.1 MiB</text>"))) << dom.toStdString();
    // 1,160,000 in the file, 6,789 queued and 11 held make 1,166,800. The 1,153,434 bytes found on
    // disk when the hours were read must not be what is shown.
    EXPECT_TRUE(dom.contains(QStringLiteral("GPS: in progress, 1,166,800 bytes (1.1 MiB) so far</title>")))
        << dom.toStdString();
}

TEST_F(StatusPageBrowser, ContentCardSaysWhatTheStreamHoldsForAPerson) {
    FillContent(snapshot);
    // The fixture leaves the clock unsynchronised; here the latency figures themselves are to be
    // seen.
    snapshot.clockSynced = 1;
    const QString dom = DumpDom();

    EXPECT_EQ(ContentCell(dom, QStringLiteral("stationId")), QStringLiteral("610"));
    EXPECT_TRUE(ContentCell(dom, QStringLiteral("position")).contains(QStringLiteral("\u00b0 N, ")))
        << ContentCell(dom, QStringLiteral("position")).toStdString();
    EXPECT_TRUE(ContentCell(dom, QStringLiteral("position")).endsWith(QStringLiteral(" m")));
    // Four decimals, even though the snapshot gives only one.
    EXPECT_EQ(ContentCell(dom, QStringLiteral("ecef")),
              QStringLiteral("X 4027893.8000 m, Y 307045.6000 m, Z 4919475.0000 m"));
    // Station text is text, never markup.
    EXPECT_EQ(ContentCell(dom, QStringLiteral("receiver")), QStringLiteral("RX &lt;b&gt;9&lt;/b&gt; (5.1)"));
    EXPECT_EQ(ContentCell(dom, QStringLiteral("antenna")), QStringLiteral("ANT750 NONE"));
    // 1790 / 1800 is 99.44 %, shown as 99%.
    EXPECT_EQ(ContentCell(dom, QStringLiteral("epochs")),
              QStringLiteral("1,790 of 1,800 expected, 99% complete (every 1 s)"));
    EXPECT_EQ(ContentCell(dom, QStringLiteral("latency")), QStringLiteral("p50 0.4 s, p95 0.8 s, max 1.5 s"));
    EXPECT_TRUE(dom.contains(QStringLiteral("<div id=\"content-state\" class=\"\">Valid frames of RTCM 3, NMEA</div>")))
        << dom.toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("<section id=\"content-section\" class=\"corrupted\">")));

    // Count this hour, rate over the hour's covered seconds, total since start.
    EXPECT_EQ(TypeRow(dom, QStringLiteral("rtcm3"), QStringLiteral("1077")),
              QStringList({QStringLiteral("RTCM 3"), QStringLiteral("1077"), QStringLiteral("1,790"),
                           QStringLiteral("0.99 /s"), QStringLiteral("9,000")}));
    // 30 / 1800 is 0.0167, shown with two significant digits as 0.017, just as 1790 / 1800 above
    // becomes 0.99. Hour and total are both 30, as all the NMEA came within this hour.
    EXPECT_EQ(TypeRow(dom, QStringLiteral("nmea"), QStringLiteral("GNGGA")),
              QStringList({QStringLiteral("NMEA"), QStringLiteral("GNGGA"), QStringLiteral("30"),
                           QStringLiteral("0.017 /s"), QStringLiteral("30")}));
    // A type sent far less than once a second keeps its digits.
    EXPECT_EQ(TypeRow(dom, QStringLiteral("rtcm3"), QStringLiteral("1005")).value(3), QStringLiteral("0.0011 /s"));
    // The third cell is the hour's count, 1, and not the 2 since the start.
    EXPECT_EQ(TypeRow(dom, QStringLiteral("rtcm3"), QStringLiteral("bad")).value(2), QStringLiteral("1"));
    // A protocol that the stream does not hold gets no row, not even one with zeros.
    EXPECT_TRUE(TypeRow(dom, QStringLiteral("ubx"), QStringLiteral("bad")).isEmpty());
}

TEST_F(StatusPageBrowser, ContentCardShowsACorruptedStreamAnUnsynchronisedClockAndInspectionOff) {
    // The counts of valid frames stay in place, so this also shows that the corruption takes
    // precedence over the list of protocols.
    FillContent(snapshot);
    snapshot.inCorruption = true;
    snapshot.corruptions = 3;
    snapshot.content.hour.remove(QStringLiteral("latency_s"));
    // The key stays, with null as its value, as in an hour for which no latency could be given.
    snapshot.content.hour.insert(QStringLiteral("latency_s"), QJsonValue());
    snapshot.clockSynced = 0;
    const QString dom = DumpDom();
    EXPECT_TRUE(dom.contains(QStringLiteral(
        "<div id=\"content-state\" class=\"bad\">CORRUPTED: bytes arrive but none of them makes a valid frame</div>")))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<section id=\"content-section\" class=\"corrupted\">")));
    EXPECT_EQ(ContentCell(dom, QStringLiteral("latency")), QStringLiteral("clock not synchronised"));
    EXPECT_EQ(ContentCell(dom, QStringLiteral("corruptions")), QStringLiteral("3"));

    // inCorruption is still true. With inspection off, StatusJson leaves the corruption out, so
    // the second load must show neither the warning nor the marked section.
    snapshot.content.enabled = false;
    const QString off = DumpDom();
    EXPECT_TRUE(
        off.contains(QStringLiteral("<div id=\"content-state\" class=\"\">Inspection of the stream is off</div>")))
        << off.toStdString();
    EXPECT_FALSE(off.contains(QStringLiteral("<section id=\"content-section\" class=\"corrupted\">")));
}
