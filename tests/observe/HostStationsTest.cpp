/*
 * Checks how a folder of per-station status files becomes one view of a host. JudgeStation takes a
 * station's JSON and metrics text with their ages and gives a state, the reasons and the metrics
 * to pass on; HostMetricsText, HostHealth and HostStationsJson then turn a list of such stations
 * into merged metrics, a health answer and page rows. The helpers build the inputs with the real
 * writers, StatusJson and MetricsText, so a change of their format shows here too. ReadHostFolder
 * is tried on real files.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "HostStations.h"
#include "MetricsText.h"
#include "StatusJson.h"
#include "support/QtPrinters.h"

namespace {
// Passed in as the present, so the ages in these tests do not depend on the clock.
const QDateTime Now = QDateTime(QDate(2027, 1, 3), QTime(9, 30), Qt::UTC);

// The least that passes the health check: capture switched on and the last byte 1 s ago, within
// the 20 s timeout. Tests spoil one of these to make a failing station.
TStationSnapshot Healthy(const QString& site) {
    TStationSnapshot s;
    s.site = site;
    s.capturing = true;
    s.sinceLastByteSeconds = 1;
    s.timeoutSeconds = 20;
    s.bytesReceived = 1234;
    return s;
}

// Turned into milliseconds, so an age may have a fraction of a second.
THostFile File(const QByteArray& content, double ageSeconds) {
    return THostFile{content, Now.addMSecs(static_cast<qint64>(-ageSeconds * 1000))};
}

// The status is fresh and healthy, so the station is up as long as the metrics text can be parsed.
THostStation Up(const QString& site, const QByteArray& metrics) {
    return JudgeStation(site, File(StatusJson(Healthy(site)), 1), File(metrics, 1), Now);
}

// As a std::string, so EXPECT_EQ against a literal compares the text and not two pointers.
std::string StateOf(const THostStation& s) {
    return StateName(s.state);
}
} // namespace

// Whatever the two files hold, the station gets a state and the reason, and only a station kept up gives metrics.
TEST(HostStations, EachPairOfFilesJudged) {
    TStationSnapshot silent = Healthy(QStringLiteral("ab01"));
    // 30 s of silence is over the 20 s timeout.
    silent.sinceLastByteSeconds = 30;
    const QByteArray json = StatusJson(Healthy(QStringLiteral("ab01")));
    const QByteArray prom = MetricsText(Healthy(QStringLiteral("ab01")));
    QJsonObject noHealth = QJsonDocument::fromJson(json).object();
    // Without this key nothing says the station is well, and that counts as failing, not as up.
    noHealth.remove(QStringLiteral("health"));
    struct Case {
        const char* what;
        // No value stands for a file that is not there, an empty array for one that is there with
        // nothing in it. Both are down, but for different reasons: "no ab01.json" and "unreadable:
        // ab01.json".
        std::optional<QByteArray> json;
        // In seconds. The limit is 15 and still counts as fresh: 15 is up, 16 is down.
        double jsonAge;
        std::optional<QByteArray> prom;
        double promAge;
        const char* state;
        QString reason; // a part of the first reason; empty: none
    };
    // The metrics are torn in two ways. Cutting 3 bytes also loses the final newline; cutting to
    // "{sit" and adding a newline leaves a complete last line that is still no valid series, so
    // looking for the newline alone would not find it.
    const Case cases[] = {
        {"whole, fresh and healthy", json, 1, prom, 2, "up", QString()},
        {"just within three rounds", json, 15, prom, 15, "up", QString()},
        {"its own check fails", StatusJson(silent), 1, prom, 1, "failing", QStringLiteral("no data for 30.0 s")},
        {"a json of a writer that says nothing of health", QJsonDocument(noHealth).toJson(), 1, prom, 1, "failing",
         QStringLiteral("nothing of its health")},
        {"json stale", json, 16, prom, 1, "down", QStringLiteral("16 s old")},
        {"prom stale", json, 1, prom, 60, "down", QStringLiteral("60 s old (stale after 15 s)")},
        {"json missing", std::nullopt, 0, prom, 1, "down", QStringLiteral("no ab01.json")},
        {"prom missing", json, 1, std::nullopt, 0, "down", QStringLiteral("no ab01.prom")},
        {"json torn", json.left(json.size() / 2), 1, prom, 1, "down", QStringLiteral("unreadable: ab01.json")},
        {"json empty", QByteArray(), 1, prom, 1, "down", QStringLiteral("unreadable: ab01.json")},
        {"json an array", QByteArray("[1,2]\n"), 1, prom, 1, "down", QStringLiteral("unreadable: ab01.json")},
        {"prom torn mid-line", json, 1, prom.left(prom.size() - 3), 1, "down", QStringLiteral("unreadable: ab01.prom")},
        {"prom torn in a label", json, 1, prom.left(prom.indexOf("{site=") + 4) + '\n', 1, "down",
         QStringLiteral("unreadable: ab01.prom")},
        {"prom empty", json, 1, QByteArray(), 1, "down", QStringLiteral("unreadable: ab01.prom")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const THostStation s = JudgeStation(QStringLiteral("ab01"), THostFile{c.json, Now.addSecs(-c.jsonAge)},
                                            THostFile{c.prom, Now.addSecs(-c.promAge)}, Now);
        EXPECT_EQ(StateOf(s), c.state);
        if (c.reason.isEmpty())
            EXPECT_EQ(s.reasons, QStringList());
        else
            EXPECT_TRUE(!s.reasons.isEmpty() && s.reasons[0].contains(c.reason))
                << s.reasons.join(QLatin1Char('|')).toStdString();
        // A failing station keeps its metrics: its files are fresh and readable, it is the station
        // that is unwell.
        EXPECT_EQ(s.metrics.isEmpty(), s.state == THostStation::TState::Down);
    }
}

// Every series under its family's one HELP and TYPE, with its station's site whether or not it carried one.
TEST(HostStations, MetricsMergedUnderOneHeaderPerFamily) {
    // The site is put in front of the labels a series has, unless it already carries a site label
    // anywhere among them; that one stays, even if it names another site. Labels have to be read
    // with their quotes, or the site= inside the receiver's value would pass for a label.
    struct Case {
        const char* what;
        QByteArray text;
        QByteArray expected; // the series line as the host gives it
    };
    const Case cases[] = {
        {"labelled with its site", "x_total{site=\"ab01\"} 3\n", "x_total{site=\"ab01\"} 3\n"},
        {"no labels", "x_total 3\n", "x_total{site=\"ab01\"} 3\n"},
        {"empty labels", "x_total{} 3\n", "x_total{site=\"ab01\"} 3\n"},
        {"other labels", "x_total{protocol=\"rtcm3\"} 3\n", "x_total{site=\"ab01\",protocol=\"rtcm3\"} 3\n"},
        {"a value that looks like a site label", "x_total{receiver=\"a,site=\\\"zz\\\"\"} 3\n",
         "x_total{site=\"ab01\",receiver=\"a,site=\\\"zz\\\"\"} 3\n"},
        {"a site label that is not first", "x_total{mode=\"m\",site=\"other\"} 3 1700000000000\n",
         "x_total{mode=\"m\",site=\"other\"} 3 1700000000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray head = "# HELP x_total Things.\n# TYPE x_total counter\n";
        const QList<THostStation> stations{Up(QStringLiteral("ab01"), head + c.text)};
        const QByteArray merged = HostMetricsText(stations);
        // Only the beginning is compared, as the host's own series come after the stations'.
        EXPECT_TRUE(merged.startsWith(head + c.expected)) << merged.toStdString();
    }

    // Two stations: each header once, both stations' series beneath it, families in the order first seen.
    const QList<THostStation> two{Up(QStringLiteral("ab01"), MetricsText(Healthy(QStringLiteral("ab01")))),
                                  Up(QStringLiteral("cd02"), MetricsText(Healthy(QStringLiteral("cd02"))))};
    const QByteArray merged = HostMetricsText(two);
    EXPECT_EQ(merged.count("# TYPE vantrel_received_bytes_total counter\n"), 1);
    const qsizetype header = merged.indexOf("# TYPE vantrel_received_bytes_total");
    // The next HELP line ends this family, so the slice holds its series and no others.
    const qsizetype nextHeader = merged.indexOf("# HELP", header);
    // The stations' series follow the order of the list, ab01 before cd02.
    EXPECT_TRUE(merged.mid(header, nextHeader - header)
                    .endsWith("vantrel_received_bytes_total{site=\"ab01\"} 1234\n"
                              "vantrel_received_bytes_total{site=\"cd02\"} 1234\n"))
        << merged.toStdString();
    EXPECT_LT(merged.indexOf("# HELP vantrel_build_info"), merged.indexOf("# HELP vantrel_link_info"));
}

// A down station keeps only its up=0, which names it; none at all still makes a valid exposition.
TEST(HostStations, StationUpAndTheCountOfStations) {
    const THostStation up = Up(QStringLiteral("ab01"), MetricsText(Healthy(QStringLiteral("ab01"))));
    THostStation stale = Up(QStringLiteral("cd02"), MetricsText(Healthy(QStringLiteral("cd02"))));
    // Both files are 40 s old, well over the 15 s limit, so the station is down although its
    // content is healthy.
    stale = JudgeStation(QStringLiteral("cd02"), File(StatusJson(Healthy(QStringLiteral("cd02"))), 40),
                         File(MetricsText(Healthy(QStringLiteral("cd02"))), 40), Now);
    const QByteArray both = HostMetricsText({up, stale});
    // The newline in front ties the match to the start of a line, and the two series must stand
    // directly one after the other.
    EXPECT_TRUE(both.contains("\nvantrel_station_up{site=\"ab01\"} 1\nvantrel_station_up{site=\"cd02\"} 0\n"));
    // 1234 is the byte count from Healthy, so it would appear if the stale metrics were passed on.
    EXPECT_FALSE(both.contains("{site=\"cd02\"} 1234")) << "a stale station's series are left out";
    EXPECT_TRUE(both.contains("\nvantrel_host_stations 2\n"));
    EXPECT_TRUE(both.contains("\nvantrel_host_stations_down 1\n"));

    // With no stations the header of vantrel_station_up still comes, without a series beneath it,
    // and the count is 0.
    const QByteArray none = HostMetricsText({});
    EXPECT_TRUE(none.startsWith("# HELP vantrel_station_up ")) << none.toStdString();
    EXPECT_TRUE(none.contains("\nvantrel_host_stations 0\n"));
    EXPECT_FALSE(none.contains("vantrel_station_up{"));
}

TEST(HostStations, HealthNamesEveryStationDownOrFailing) {
    TStationSnapshot off = Healthy(QStringLiteral("cd02"));
    // Switched off is failing even though the last byte is recent.
    off.capturing = false;
    const THostStation up = Up(QStringLiteral("ab01"), "a 1\n");
    const THostStation failing =
        JudgeStation(QStringLiteral("cd02"), File(StatusJson(off), 1), File("a{site=\"cd02\"} 1\n", 1), Now);
    // An empty THostFile stands for a missing .prom, which is enough for down beside a good JSON.
    const THostStation down =
        JudgeStation(QStringLiteral("ef03"), File(StatusJson(Healthy(QStringLiteral("ef03"))), 1), THostFile{}, Now);
    struct Case {
        const char* what;
        QList<THostStation> stations;
        // One station that is not up turns 200 into 503. The body then has a line for each such
        // station and does not mention those that are up.
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"no station", {}, 200, "ok: 0 stations\n"},
        {"all up", {up}, 200, "ok: 1 stations\n"},
        {"one failing", {up, failing}, 503, "cd02: failing: link off: capture is not switched on\n"},
        {"failing and down",
         {up, failing, down},
         503,
         "cd02: failing: link off: capture is not switched on\nef03: down: no ef03.prom beside its ef03.json\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const THealth health = HostHealth(c.stations);
        EXPECT_EQ(health.status, c.status);
        EXPECT_EQ(health.body, c.body);
    }
}

// Only <site>.json and <site>.prom count; the writer's temporary files and strangers' files are passed over.
TEST(HostStations, FolderReadAsPairsOfSiteFiles) {
    QTemporaryDir dir;
    // Ages count back from the real clock here, because ReadHostFolder goes by the files'
    // modification times.
    const auto put = [&](const QString& name, const QByteArray& content, int ageSeconds = 0) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Written out first: a write after the time is set would set it again.
        f.flush();
        if (ageSeconds) {
            ASSERT_TRUE(
                f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        }
    };
    put(QStringLiteral("ab01.json"), StatusJson(Healthy(QStringLiteral("ab01"))));
    put(QStringLiteral("ab01.prom"), MetricsText(Healthy(QStringLiteral("ab01"))));
    put(QStringLiteral("ab01.json.Kq1234"), "{");
    // A .prom alone still makes a station, which is down for want of its JSON; passing over it
    // would hide the trouble.
    put(QStringLiteral("cd02.prom"), MetricsText(Healthy(QStringLiteral("cd02"))));
    put(QStringLiteral("ef03.json"), StatusJson(Healthy(QStringLiteral("ef03"))), 100);
    put(QStringLiteral("ef03.prom"), MetricsText(Healthy(QStringLiteral("ef03"))), 100);
    // Spaces before a JSON object are allowed, so the content itself is valid. It is the size,
    // over 2 MiB, that makes this station down.
    put(QStringLiteral("gh04.json"), QByteArray(2 * 1024 * 1024, ' ') + StatusJson(Healthy(QStringLiteral("gh04"))));
    put(QStringLiteral("gh04.prom"), MetricsText(Healthy(QStringLiteral("gh04"))));
    put(QStringLiteral("Not A Site.json"), "{}");
    put(QStringLiteral("toolong.json"), "{}");
    // A folder with a fitting name is no station either.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("zz99.json")));

    const QList<THostStation> stations = ReadHostFolder(dir.path(), QDateTime::currentDateTimeUtc());
    QStringList seen;
    for (const THostStation& s : stations)
        seen << s.site + QLatin1Char(' ') + QString::fromLatin1(StateName(s.state));
    // Compared in order, so the stations must come sorted by site.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("ab01 up"), QStringLiteral("cd02 down"), QStringLiteral("ef03 down"),
                                 QStringLiteral("gh04 down")}));
}

// The page's row: the bars of the 48 hours, and today's bytes from today's hours and the hour in progress.
TEST(HostStations, PageRowFromTheStatusAndItsHours) {
    QJsonObject status = QJsonDocument::fromJson(StatusJson(Healthy(QStringLiteral("ab01")))).object();
    // Null bytes mean the hour was not recorded, while 0 bytes is an hour recorded with nothing in
    // it. The two get different bars.
    const auto hour = [](const char* at, QJsonValue bytes, bool partial, QJsonValue completeness, bool before) {
        return QJsonObject{{QStringLiteral("gps_hour"), QString::fromLatin1(at)},
                           {QStringLiteral("recorded"), !bytes.isNull()},
                           {QStringLiteral("bytes"), bytes},
                           {QStringLiteral("partial"), partial},
                           {QStringLiteral("completeness"), completeness},
                           {QStringLiteral("before_first_record"), before}};
    };
    // The same file as in_progress names below, here with its path. Its 100 bytes and the 5 queued
    // are what the row must show, not the 90 noted with the hour.
    status.insert(QStringLiteral("current_file"), QStringLiteral("/srv/capture/ab01003j_2027.cap"));
    status.insert(QStringLiteral("current_file_bytes"), 100);
    status.insert(QStringLiteral("bytes_queued"), 5);
    status.insert(QStringLiteral("hours"),
                  QJsonObject{{QStringLiteral("hours"),
                               QJsonArray{hour("2027-01-02T22:00:00", QJsonValue(), false, QJsonValue(), true),
                                          hour("2027-01-02T23:00:00", 7000, false, 0.99, false),
                                          hour("2027-01-03T00:00:00", QJsonValue(), false, QJsonValue(), false),
                                          hour("2027-01-03T01:00:00", 0, false, QJsonValue(), false),
                                          hour("2027-01-03T02:00:00", 300, true, QJsonValue(), false),
                                          hour("2027-01-03T03:00:00", 400, false, 0.5, false)}},
                              {QStringLiteral("in_progress"),
                               QJsonObject{{QStringLiteral("gps_hour"), QStringLiteral("2027-01-03T09:00:00")},
                                           {QStringLiteral("file"), QStringLiteral("ab01003j_2027.cap")},
                                           {QStringLiteral("bytes"), 90}}}});
    const THostStation s = JudgeStation(QStringLiteral("ab01"), File(QJsonDocument(status).toJson(), 1),
                                        File(MetricsText(Healthy(QStringLiteral("ab01"))), 1), Now);
    // Goes through the JSON text and back, so the row is checked as the page receives it.
    const QJsonObject row =
        QJsonDocument::fromJson(HostStationsJson({s}, Now)).object()[QStringLiteral("stations")][0].toObject();
    QStringList kinds;
    // A bar is an array with the bytes first and the letter of its kind second.
    for (const QJsonValue bar : row[QStringLiteral("bars")].toArray())
        kinds << bar[1].toString();
    // In the order of the hours: n before the first record, f at 0.99 completeness, g with no
    // record, e with 0 bytes, p for a partial hour, l at 0.5.
    EXPECT_EQ(kinds.join(QString()), QStringLiteral("nfgepl"));
    // The time of the first bar, even though that hour lies before the first record.
    EXPECT_EQ(row[QStringLiteral("first_hour")].toString(), QStringLiteral("2027-01-02T22:00:00"));
    EXPECT_EQ(row[QStringLiteral("bars")][1][0].toDouble(), 7000);
    EXPECT_EQ(row[QStringLiteral("progress_bytes")].toDouble(), 105) << "the file and what waits for it";
    // 805 in all. The partial hour counts, the unrecorded and the empty hour add nothing, and the
    // 7000 of 23:00 belong to the day before.
    EXPECT_EQ(row[QStringLiteral("bytes_today")].toDouble(), 105 + 300 + 400) << "yesterday's hour is not today's";
    EXPECT_EQ(row[QStringLiteral("state")].toString(), QStringLiteral("up"));
}
