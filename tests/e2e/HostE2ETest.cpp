/*
 * Runs the program in its host mode over a folder of status files and checks its answers over HTTP
 * and its pages in a headless browser. One real station runs first; its JSON and metrics files are
 * copied under 300 site names, and the host reads the copies. Where WriteStations is used it comes
 * before MakeStale and StartHost, as it sets the folder they work on. A station whose files grow
 * old counts as down, so requests about stations go through Fresh or Dom, which first renew the
 * file times of those not listed as stale.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "E2eFixture.h"
#include "E2eHttp.h"
#include "content/RealSamples.h"

// "--host": one page, one scrape and one health check for the stations of a machine, read from the status files
// of 300 stations made from a real station's own.
namespace {
constexpr int Stations = 300;

// Padded to three digits, so 7 gives h007. Names up to 999 thus have four characters, which
// KeepFresh counts on, and sorting them as text is sorting by number.
QString SiteName(int i) {
    return QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0'));
}

class Host : public E2e {
protected:
    // EXPECT rather than ASSERT, so a host that ends badly still reaches the base class's
    // TearDown. A test without a running host skips the signal.
    void TearDown() override {
        if (host.Running()) {
            host.Signal(SIGTERM);
            EXPECT_TRUE(host.WaitForExit());
            EXPECT_TRUE(host.ExitedNormally()) << host.Describe().toStdString();
        }
        EXPECT_EQ(host.SanitizerReport(), QString());
        E2e::TearDown();
    }

    // A real station's two files once it has captured a real stream, and whole, healthy, fresh.
    void RealStationFiles(QByteArray& json, QByteArray& prom) {
        // A folder apart from the one the host reads, so the site "real" does not show up among
        // the 300.
        const QString own = vantrel.Home() + QStringLiteral("/station-run");
        ASSERT_TRUE(QDir().mkpath(own));
        const quint16 port = vantrel.StartServer({QStringLiteral("-s"), QStringLiteral("real"), QStringLiteral("-d"),
                                                  vantrel.CaptureFolder(), QStringLiteral("+l"), QStringLiteral("+a"),
                                                  QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                                                  QStringLiteral("--status-dir"), own});
        ASSERT_NE(port, 0) << Describe();
        QTcpSocket sender;
        ASSERT_TRUE(ConnectToProgram(sender, port));
        sent = samples::Read(QStringLiteral("rtcm3-2.log"));
        ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
        // Both files change while the program runs, so they are read again each round until JSON
        // and metrics agree on the full byte count and the station is healthy. A JSON text cut
        // short parses to an empty object, whose count of 0 is no match.
        ASSERT_TRUE(WaitUntil(
            [&] {
                json = ReadWholeFile(own + QStringLiteral("/real.json"));
                prom = ReadWholeFile(own + QStringLiteral("/real.prom"));
                const QJsonObject o = QJsonDocument::fromJson(json).object();
                return o[QStringLiteral("bytes_received")].toInteger() == sent.size() &&
                       o[QStringLiteral("health")][QStringLiteral("ok")].toBool() &&
                       prom.contains("vantrel_received_bytes_total{site=\"real\"} " + QByteArray::number(sent.size()));
            },
            30000))
            << json.toStdString() << Describe();
        ASSERT_TRUE(prom.contains("vantrel_frames_total{site=\"real\",protocol=\"rtcm3\"")) << prom.toStdString();
        // json and prom keep the text read above, so whatever the station does to its files on
        // ending has no effect on the copies.
        sender.close();
        Terminate();
    }

    // The real files under each of the 300 names, their site replaced; one row's link is markup from the stream
    // and one has a recorded hour.
    void WriteStations() {
        QByteArray json, prom;
        RealStationFiles(json, prom);
        // An ASSERT in RealStationFiles returns from that function only; without this check the
        // copies would be made from empty or unready text.
        if (HasFatalFailure())
            return;
        folder = vantrel.Home() + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QJsonObject real = QJsonDocument::fromJson(json).object();
        for (int i = 0; i < Stations; ++i) {
            const QString site = SiteName(i);
            QJsonObject o = real;
            o[QStringLiteral("site")] = site;
            if (i == 7)
                o[QStringLiteral("link")] = QStringLiteral("<b id=\"injected\">TCP</b>");
            if (i == 8) {
                // Qt's JSON accessors return copies, so the change is put back from the inside
                // out: last into bars, bars into hours, hours into o. Leaving out one step would
                // lose it.
                QJsonObject hours = o[QStringLiteral("hours")].toObject();
                QJsonArray bars = hours[QStringLiteral("hours")].toArray();
                QJsonObject last = bars.last().toObject();
                last[QStringLiteral("recorded")] = true;
                last[QStringLiteral("bytes")] = 5000;
                recordedHour = last[QStringLiteral("gps_hour")].toString();
                last[QStringLiteral("partial")] = false;
                bars.replace(bars.size() - 1, last);
                hours[QStringLiteral("hours")] = bars;
                o[QStringLiteral("hours")] = hours;
            }
            ASSERT_TRUE(
                WriteTestFile(folder + QLatin1Char('/') + site + QStringLiteral(".json"), QJsonDocument(o).toJson()));
            // replace() edits in place, so it works on a copy; prom must keep its site="real"
            // labels for the next round.
            ASSERT_TRUE(WriteTestFile(folder + QLatin1Char('/') + site + QStringLiteral(".prom"),
                                      QByteArray(prom).replace("site=\"real\"", "site=\"" + site.toUtf8() + '"')));
        }
    }

    // As the stations would, every file replaced within the last rounds; but those let go stale.
    void KeepFresh() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            // The first four characters are the site, h042 of h042.json, so both files of a stale
            // station keep their old time.
            if (stale.contains(name.left(4)))
                continue;
            QFile file(folder + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(now, QFileDevice::FileModificationTime);
        }
    }

    void MakeStale(const QString& site) {
        // Listed first, so that no later KeepFresh renews its files.
        stale << site;
        for (const char* suffix : {".json", ".prom"}) {
            QFile file(folder + QLatin1Char('/') + site + QLatin1String(suffix));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
        }
    }

    quint16 StartHost() {
        // The folder must be set before this. Port 0 leaves the choice to the system, so the real
        // port is taken from what the host reports; a failed start gives 0.
        if (!host.Start(
                {QStringLiteral("--host"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--status-dir"), folder}))
            return 0;
        return ReportedHttpPort(host);
    }

    THttpAnswer Fresh(quint16 port, const QByteArray& path, const QByteArray& method = "GET") {
        KeepFresh();
        return Http(port, path, method);
    }

    QString Dom(quint16 port, const QString& path) {
        KeepFresh();
        QString error;
        const QString dom = HeadlessDom(QStringLiteral("http://127.0.0.1:%1").arg(port) + path, error);
        EXPECT_FALSE(dom.isEmpty()) << error.toStdString();
        return dom;
    }

    VantrelProcess host;
    QString folder;
    QStringList stale;
    QByteArray sent;
    QString recordedHour; // the one hour of h008 given a record
};

// The sites of the rows, in the order the page shows them.
QStringList RowSites(const QString& dom) {
    QStringList sites;
    const QRegularExpression row(QStringLiteral("<tr data-site=\"([^\"]+)\""));
    for (auto it = row.globalMatch(dom); it.hasNext();)
        sites << it.next().captured(1);
    return sites;
}
} // namespace

TEST_F(Host, BadAddressIsRefusedAsHttpIs) {
    // A name, no port, an IPv6 address without brackets, a port above 65535 and an empty text;
    // each gets a process of its own, since a refusal ends the program.
    for (const char* bad : {"localhost:9190", "127.0.0.1", "::1:9190", "127.0.0.1:70000", ""}) {
        SCOPED_TRACE(bad);
        VantrelProcess refused;
        ASSERT_TRUE(refused.Start({QStringLiteral("--host"), QString::fromLatin1(bad)}));
        ASSERT_TRUE(refused.WaitForExit());
        EXPECT_EQ(refused.ExitCode(), 2);
        EXPECT_TRUE(refused.Stderr().contains(
            QStringLiteral("vantrel: Command line refuses --host '%1' (ADDRESS:PORT").arg(QString::fromLatin1(bad))))
            << refused.Stderr().toStdString();
    }
}

TEST_F(Host, ThreeHundredStationsOnOnePageOneScrapeAndOneHealthCheck) {
    WriteStations();
    ASSERT_FALSE(HasFatalFailure());
    const quint16 port = StartHost();
    ASSERT_NE(port, 0) << host.Describe().toStdString();

    const THttpAnswer page = Fresh(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<title>Vantrel host</title>"));
    const QJsonArray rows =
        QJsonDocument::fromJson(Fresh(port, "/stations.json").body).object()[QStringLiteral("stations")].toArray();
    ASSERT_EQ(rows.size(), Stations);
    EXPECT_EQ(rows[0][QStringLiteral("state")].toString(), QStringLiteral("up"));
    EXPECT_EQ(rows[299][QStringLiteral("site")].toString(), QStringLiteral("h299"));

    const THttpAnswer healthy = Fresh(port, "/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_EQ(healthy.body, "ok: 300 stations\n");

    const QByteArray metrics = Fresh(port, "/metrics").body;
    EXPECT_EQ(PromtoolComplaint(metrics), QString());
    // The Prometheus text format allows one TYPE line for a metric name, so the headers of the 300
    // files must be merged into one.
    EXPECT_EQ(metrics.count("# TYPE vantrel_received_bytes_total counter\n"), 1);
    EXPECT_EQ(metrics.count("vantrel_station_up{site=\"h"), Stations);
    EXPECT_TRUE(metrics.contains("\nvantrel_host_stations 300\n"));
    // The newlines on both sides tie the match to a whole line, so a longer number starting with
    // the same digits does not pass.
    EXPECT_TRUE(
        metrics.contains("\nvantrel_received_bytes_total{site=\"h123\"} " + QByteArray::number(sent.size()) + '\n'));

    // One station stops being kept up: it is named by the health check and by its up series, and its series go.
    MakeStale(QStringLiteral("h042"));
    THttpAnswer failing;
    // Each try renews the other 299 stations, so they stay up however long this waits and only
    // h042 ages.
    EXPECT_TRUE(WaitUntil([&] { return (failing = Fresh(port, "/healthz")).status == 503; }));
    // The files were set 60 seconds back and have aged a little since: the 6 covers 60 to 69. The
    // single newline checked next means that no other station is listed.
    EXPECT_TRUE(failing.body.startsWith("h042: down: its files are 6")) << failing.body.toStdString();
    EXPECT_EQ(failing.body.count('\n'), 1) << failing.body.toStdString();
    const QByteArray after = Fresh(port, "/metrics").body;
    EXPECT_EQ(PromtoolComplaint(after), QString());
    EXPECT_TRUE(after.contains("\nvantrel_station_up{site=\"h042\"} 0\n"));
    EXPECT_FALSE(after.contains("vantrel_received_bytes_total{site=\"h042\"}"));
    EXPECT_TRUE(after.contains("\nvantrel_host_stations_down 1\n"));

    // A station's detail comes from its file; a site that is not there and a path that leaves the folder do not.
    const THttpAnswer status = Fresh(port, "/station/h123/status.json");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(status.body).object()[QStringLiteral("bytes_received")].toInteger(), sent.size());
    EXPECT_EQ(Fresh(port, "/station/h042/status.json").status, 503);
    // Seen from the status folder, ../run/h123.json is a file that exists, so its 404 means a
    // refused path and not a missing file.
    for (const char* path : {"/station/zz99/", "/station/../run/h123.json", "/station/h123/../../etc/passwd"})
        EXPECT_EQ(Fresh(port, path).status, 404) << path;
}

TEST_F(Host, TheSameLimitsAsTheStationsEndpoint) {
    folder = vantrel.Home() + QStringLiteral("/empty");
    ASSERT_TRUE(QDir().mkpath(folder));
    const quint16 port = StartHost();
    ASSERT_NE(port, 0) << host.Describe().toStdString();
    // No station at all counts as healthy. With an empty folder there are no file times to renew,
    // so Http is called directly.
    EXPECT_EQ(Http(port, "/healthz").body, "ok: 0 stations\n");
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        const THttpAnswer refused = Http(port, "/", method);
        EXPECT_EQ(refused.status, 405) << method;
        EXPECT_TRUE(refused.headers.contains("Allow: GET, HEAD")) << method;
    }
    EXPECT_EQ(Http(port, "/metrics", "HEAD").body, QByteArray());

    // Beyond the cap, connections are closed at once; those within it are served.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    int closed = 0;
    ASSERT_TRUE(WaitUntil([&] {
        // Counted afresh each round, since every socket is looked at again. With 8 of 40 closed,
        // at most 32 are held at once.
        closed = 0;
        for (const auto& socket : held)
            closed += socket->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        return closed >= 8;
    })) << closed;
    // held owns the sockets, so this pointer is good only until held.clear(). Of those still
    // connected, the last is taken.
    QTcpSocket* open = nullptr;
    for (const auto& socket : held)
        if (socket->state() == QAbstractSocket::ConnectedState)
            open = socket.get();
    ASSERT_NE(open, nullptr);
    open->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(WaitUntil([&] { return (answer += open->readAll()).contains("ok: 0 stations"); }))
        << answer.toStdString();
    // Destroying the sockets gives their places back. The host learns of it a little later, so a
    // first request may still be turned away and is repeated.
    held.clear();
    EXPECT_TRUE(WaitUntil([&] { return Http(port, "/healthz").status == 200; }));
}

// The page in a real browser: every station a row, sorted and filtered as the address says, text from the files
// shown as text, each row leading to the station's own page served by the host.
TEST_F(Host, ThePageInABrowserSortsFiltersAndOpensAStation) {
    WriteStations();
    ASSERT_FALSE(HasFatalFailure());
    // Made stale before the host starts, so the station is already down at the first reading and
    // the page needs no waiting.
    MakeStale(QStringLiteral("h150"));
    const quint16 port = StartHost();
    ASSERT_NE(port, 0) << host.Describe().toStdString();

    struct Case {
        const char* what;
        // Sort and filter stand after the '#', which a browser does not send to the server, so the
        // page's own script has to apply them.
        QString fragment;
        QStringList first; // the first rows shown
        int rows;
    };
    // Behind h150, which is down, the default order goes on by name, h000 and then h001. The
    // filter h29 fits h290 to h299, which makes 10 rows, and "down" is matched against the state.
    const Case cases[] = {
        {"the worst first",
         QString(),
         {QStringLiteral("h150"), QStringLiteral("h000"), QStringLiteral("h001")},
         Stations},
        {"by site, descending",
         QStringLiteral("#sort=site&desc=1"),
         {QStringLiteral("h299"), QStringLiteral("h298"), QStringLiteral("h297")},
         Stations},
        {"filtered", QStringLiteral("#sort=site&filter=h29"), {QStringLiteral("h290"), QStringLiteral("h291")}, 10},
        {"filtered by state", QStringLiteral("#filter=down"), {QStringLiteral("h150")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dom = Dom(port, QStringLiteral("/") + c.fragment);
        const QStringList sites = RowSites(dom);
        EXPECT_EQ(sites.size(), c.rows);
        EXPECT_EQ(sites.mid(0, static_cast<int>(c.first.size())), c.first) << dom.left(3000).toStdString();
    }

    // Keeps h000 to h009, which include the link of h003, the markup of h007 and the hour of h008.
    // The summary still counts all 300, the hidden h150 among them.
    const QString dom = Dom(port, QStringLiteral("/#filter=h00"));
    EXPECT_TRUE(dom.contains(QStringLiteral("<a href=\"station/h003/\">h003</a>"))) << dom.toStdString();
    // A browser writing out text escapes the angle brackets but not the quotes, hence the plain
    // quotes in the expected string.
    EXPECT_TRUE(dom.contains(QStringLiteral("&lt;b id=\"injected\"&gt;TCP&lt;/b&gt;"))) << "shown as text";
    EXPECT_FALSE(dom.contains(QStringLiteral("<b id=\"injected\">")));
    EXPECT_TRUE(dom.contains(QStringLiteral("300 stations: 299 up, 0 failing, 1 down")));
    // 48 hours and the one in progress; the recorded one drawn as a whole hour.
    const QRegularExpression bars(QStringLiteral("<tr data-site=\"h008\".*?<div class=\"bars\">(.*?)</div>"));
    // The lazy matches stop at the first block of bars after the start of h008's row. If nothing
    // matches, the capture is empty and the counts of 49 and 1 fail.
    const QString h008 = bars.match(dom).captured(1);
    EXPECT_EQ(h008.count(QStringLiteral("<span")), 49) << h008.toStdString();
    EXPECT_EQ(h008.count(QStringLiteral("<span class=\"f\"")), 1) << h008.toStdString();
    // left(16) cuts the ISO time after its minutes and the T becomes a space, which is the form
    // the title uses. The 5000 bytes given to this hour are 5000 / 1024 = 4.88, shown as 4.9 KiB.
    EXPECT_TRUE(h008.contains(QStringLiteral("title=\"%1 GPS: 4.9 KiB\"")
                                  .arg(recordedHour.left(16).replace(QLatin1Char('T'), QLatin1Char(' ')))))
        << recordedHour.toStdString() << h008.toStdString();

    // The row's link: the station's page, as its own endpoint draws it, from the host's copy of its status.
    const QString detail = Dom(port, QStringLiteral("/station/h003/"));
    EXPECT_TRUE(detail.contains(QStringLiteral("<h1 id=\"site\">h003</h1>"))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("id=\"c-stationId\" class=\"\">"))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("<td id=\"v-bytesReceived\" class=\"\">%L1 bytes").arg(sent.size())))
        << detail.toStdString();
}
