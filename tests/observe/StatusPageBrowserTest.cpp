/*
 * Runs the station's status page in a headless Chromium and checks the DOM its script leaves
 * behind. SetUp writes a file of hour records, fills a snapshot and a log, and serves them beside
 * the page from an in-process HTTP server on loopback. DumpDom starts the browser on that address
 * and returns the DOM as text for the tests to search. Server and test share one event loop, so
 * requests are answered only while RunBrowser waits on it. A test that changes statusAnswers must
 * do so before DumpDom, because the status handler counts it down.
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
#include <gtest/gtest.h>

#include "GpsHour.h"
#include "StatusJson.h"
#include "StatusPage.h"
#include "THourHistory.h"
#include "THourRecord.h"
#include "TLogTail.h"
#include "TStationSnapshot.h"

namespace {
// The hour in progress lies just past the window: the 48 hours tested run from 2026-03-01T00
// (First) to 2026-03-02T23.
const qint64 InProgress = GpsHourOfIso(QStringLiteral("2026-03-03T00:00:00"));
const qint64 First = InProgress - THourHistory::Hours;
// Offsets from First, not hours of the day: 33 is 09:00 on the second day. They must differ, since
// each hour is expected to show exactly one kind.
const int GapAt = 5, PartialAt = 20, EmptyAt = 33;
const QString Markup = QStringLiteral("<script>alert(1)</script><b>bold</b>");

// Writes one record per hour, oldest first. The gap has no record at all, while the empty hour has
// one with zero bytes and no file name, so a reader has to tell the two apart.
QByteArray HoursFile() {
    QByteArray lines;
    for (int i = 0; i < THourHistory::Hours; ++i) {
        if (i == GapAt)
            continue;
        THourRecord record;
        record.site = QStringLiteral("kx9_");
        record.hour = First + i;
        // Sizes fall by 40000 an hour over a cycle of seven, so neighbouring hours differ: offset
        // 6 has 3360000 bytes and offset 7 is back at 3600000.
        record.bytes = i == EmptyAt ? 0 : 3600000 - 40000 * (i % 7);
        record.partial = i == PartialAt;
        record.covered = record.partial ? 1200 : 3600;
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
        file.close();

        snapshot.site = QStringLiteral("kx9_");
        snapshot.version = QStringLiteral("1.0.0");
        snapshot.mode = QStringLiteral("TCP Server");
        snapshot.linkText = QStringLiteral("TCP Server ACTIVE 2 clients");
        snapshot.capturing = snapshot.linkUp = true;
        snapshot.clients = 2;
        // The three counts agree: 123450000 written plus 6789 queued makes 123456789 received.
        snapshot.bytesReceived = 123456789;
        snapshot.bytesWritten = 123450000;
        snapshot.bytesQueued = 6789;
        snapshot.programStartUtc = 1772323200; // 2026-03-01 00:00:00 UTC
        snapshot.socketStartUtc = 1772326800;
        // Exactly two days (172800 s) after the program start.
        snapshot.lastByteUtc = 1772496000;
        snapshot.latencySeconds = 0.4;
        snapshot.timeoutSeconds = 60;
        snapshot.currentFile = QStringLiteral("/srv/capture/kx9_062a_2026.cap");
        snapshot.currentFileSize = 52345;
        snapshot.outputFolder = QStringLiteral("/srv/capture/");
        // 412 GiB. The cast comes before the shift because the result does not fit a 32-bit int.
        snapshot.freeBytes = qint64(412) << 30;
        snapshot.rateLast = 1004;
        snapshot.rateAverage = 998.6;
        snapshot.connects = 3;
        snapshot.reconnects = 1;
        snapshot.completedHours = 47;
        snapshot.outages = 1;
        snapshot.outageSeconds = 95.5;
        // The newest record: 48 hours less the one gap give 47 lines, so the last has index 46. A
        // second gap would shift this index.
        snapshot.lastHourRecord = QString::fromUtf8(HoursFile().split('\n').at(THourHistory::Hours - 2));
        snapshot.clockSynced = 0;

        log.Add(QStringLiteral("12.03.2026 10:00:00 GPS  TCPServer.Listen on port 4001"));
        log.Add(QStringLiteral("12.03.2026 10:00:01 GPS  ? peer sent ") + Markup);

        server.route(QStringLiteral("/"), [] {
            return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), StatusPageHtml());
        });
        // The count is taken down on each request, so the first statusAnswers requests get the
        // snapshot and all later ones a 503.
        server.route(QStringLiteral("/status.json"), [this] {
            if (statusAnswers-- > 0)
                return QHttpServerResponse(QByteArrayLiteral("application/json"), StatusJson(snapshot));
            return QHttpServerResponse(QHttpServerResponse::StatusCode::ServiceUnavailable);
        });
        // The path is captured by value because it is local to SetUp, while the handler runs
        // later. The file is read again for each request.
        server.route(QStringLiteral("/hours.json"), [recordFile] {
            return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                       THourHistory::Read(recordFile, InProgress).Json());
        });
        server.route(QStringLiteral("/log.json"),
                     [this] { return QHttpServerResponse(QByteArrayLiteral("application/json"), log.Json()); });
        // Port 0 lets the system pick a free port, so parallel test runs do not collide; a result
        // of 0 means that listening failed.
        port = server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
    }

    // The page's DOM after its script ran for 5 s of the browser's virtual time.
    QString DumpDom() {
        // The DOM is taken before any picture: the picture run makes its own status requests and
        // would use up the single answer when statusAnswers is 1.
        const QString dom = QString::fromUtf8(RunBrowser({QStringLiteral("--dump-dom")}));
        // scripts/screenshot-status-page asks for a picture of the page this way.
        const QString picture = qEnvironmentVariable("VANTREL_STATUS_PAGE_PNG");
        if (!picture.isEmpty())
            RunBrowser({QStringLiteral("--screenshot=") + picture, QStringLiteral("--window-size=1280,900"),
                        QStringLiteral("--hide-scrollbars")});
        return dom;
    }

    // Its standard output. Only loopback is reachable, and the profile is a throwaway one.
    QByteArray RunBrowser(const QStringList& what) {
        QProcess browser;
        browser.setProgram(QStringLiteral("chromium"));
        browser.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                         QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
                                         QStringLiteral("--no-first-run"),
                                         QStringLiteral("--disable-background-networking"),
                                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                         QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                                         QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                                         QStringLiteral("--virtual-time-budget=5000")} +
                             what + QStringList{QStringLiteral("http://127.0.0.1:%1/").arg(port)});
        // Connected before the start, so that even a browser that exits at once is noticed.
        QSignalSpy finished(&browser, &QProcess::finished);
        browser.start();
        // The test's own server answers on this event loop, so the wait must run it.
        if (!finished.wait(60000)) {
            // The process is killed and reaped before its QProcess goes out of scope. ADD_FAILURE
            // records the failure and carries on; the fatal assertion macros cannot be used in a
            // function that returns a value.
            browser.kill();
            browser.waitForFinished(5000);
            ADD_FAILURE() << "the browser did not finish within 60 s";
        }
        // Empty output counts as a failure only for the DOM run, since a screenshot goes to a
        // file.
        const QByteArray out = browser.readAllStandardOutput();
        if (out.isEmpty() && what.contains(QStringLiteral("--dump-dom")))
            ADD_FAILURE() << "no DOM; the browser said: " << browser.readAllStandardError().toStdString();
        return out;
    }

    QTemporaryDir dir;
    TStationSnapshot snapshot;
    TLogTail log;
    // Declared after dir, snapshot and log, so it is destroyed first and its handlers are gone
    // before the data they read.
    QHttpServer server;
    quint16 port = 0;
    int statusAnswers = 1000;
};

// Returns the text of the cell with id "v-" plus the given id. The result is empty both when the
// cell is blank and when it is missing or holds child elements, because the pattern stops at the
// first "<".
QString CellText(const QString& dom, const QString& id) {
    const QRegularExpression cell(QStringLiteral("<td id=\"v-%1\"[^>]*>([^<]*)</td>").arg(id));
    return cell.match(dom).captured(1);
}
} // namespace

TEST_F(StatusPageBrowser, ShowsSiteValuesHourPlotAndLogLinesAsText) {
    const QString dom = DumpDom();

    EXPECT_TRUE(dom.contains(QStringLiteral("<h1 id=\"site\">kx9_</h1>"))) << dom.toStdString();
    EXPECT_TRUE(CellText(dom, QStringLiteral("bytesReceived")).startsWith(QStringLiteral("123,456,789 bytes")))
        << CellText(dom, QStringLiteral("bytesReceived")).toStdString();
    EXPECT_EQ(CellText(dom, QStringLiteral("linkText")), QStringLiteral("TCP Server ACTIVE 2 clients"));
    // 52345 / 1024 is 51.118, shown as 51.1 KiB.
    EXPECT_EQ(CellText(dom, QStringLiteral("currentFile")),
              QStringLiteral("/srv/capture/kx9_062a_2026.cap, 52,345 bytes (51.1 KiB)"));
    EXPECT_TRUE(dom.contains(QStringLiteral("class=\"up\""))) << "the page does not say the station answers";

    // Each of the 48 hours is a bar named by its hour; the gap, the empty and the partial hour stand out.
    QMap<QString, QString> kinds;
    // Captures the kind from the class and the hour from data-hour, so it depends on the class
    // attribute coming first in the tag. An hour without a bar is absent from the map and compares
    // as an empty string, which fails below.
    const QRegularExpression bar(QStringLiteral("<rect class=\"bar (\\w+)\"[^>]*data-hour=\"([^\"]+)\""));
    for (auto match = bar.globalMatch(dom); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        kinds[m.captured(2)] = m.captured(1);
    }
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
    // The first request fills the page and every later one gets a 503, so the page must ask again
    // within its 5 s of virtual time.
    statusAnswers = 1;
    const QString dom = DumpDom();

    // The text is matched only up to the time that follows it. The old values must stay visible
    // but marked stale, and the site name can only have come from the one good answer.
    EXPECT_TRUE(dom.contains(QStringLiteral("<span id=\"state\" class=\"down\">Station not answering (HTTP 503); "
                                            "values below are from ")))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<table id=\"panel\" class=\"stale\">"))) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<h1 id=\"site\">kx9_</h1>")));
}
