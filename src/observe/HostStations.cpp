/*
 * Turns a folder of paired status files into a list of judged stations and renders that list as
 * metrics text, a health answer and JSON. ReadHostFolder gathers the site names, reads both files
 * of each and hands them to JudgeStation, which settles state, reasons and age. The renderers work
 * from the finished list and touch no file. ParseSeries serves twice: it decides whether a metrics
 * file is valid, and later shows HostMetricsText where a site label belongs in a line.
 */
#include "HostStations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "CaptureClock.h"
#include "MetricsText.h"
#include "TStatusDir.h"

namespace {
// Far above what a station writes (a few KiB); a larger file is not its own and is not held in memory.
constexpr qint64 MaxFileBytes = 1024 * 1024;

// A colon may stand in a metric name but not in a label name, so ParseSeries excludes it itself
// when it reads labels.
bool NameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool NameChar(char c) {
    return NameStart(c) || (c >= '0' && c <= '9');
}

// One series line taken apart: its metric name, the label names, and where the labels' closing brace is (-1
// when the line has no labels). False when the line is no series line of the format.
struct TSeries {
    QByteArray name;
    QList<QByteArray> labels;
    qsizetype close = -1;
};
// For `a{b="c"} 1` the name is "a", the labels are "b" and close is 7; the blank at 8 and a
// character after it make the line pass. The value is not read as a number. After a false return
// `out` may be partly filled, so callers must drop it.
bool ParseSeries(const QByteArray& line, TSeries& out) {
    qsizetype at = 0;
    if (line.isEmpty() || !NameStart(line[0]))
        return false;
    while (at < line.size() && NameChar(line[at]))
        ++at;
    out.name = line.left(at);
    if (at < line.size() && line[at] == '{') {
        ++at;
        // Each turn takes one label with its value. The brace is tested first, so an empty `{}`
        // and a trailing comma before the brace are both accepted.
        while (true) {
            if (at < line.size() && line[at] == '}')
                break;
            const qsizetype start = at;
            if (at >= line.size() || !NameStart(line[at]) || line[at] == ':')
                return false;
            while (at < line.size() && NameChar(line[at]) && line[at] != ':')
                ++at;
            out.labels << line.mid(start, at - start);
            if (at + 1 >= line.size() || line[at] != '=' || line[at + 1] != '"')
                return false;
            at += 2;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. The step of 2 can pass the end of the line, which the >= below catches.
            while (at < line.size() && line[at] != '"')
                at += line[at] == '\\' ? 2 : 1;
            if (at >= line.size())
                return false;
            ++at;
            if (at < line.size() && line[at] == ',')
                ++at;
        }
        out.close = at;
        ++at;
    }
    // A blank, then the value.
    return at + 1 < line.size() && line[at] == ' ' && line[at + 1] != ' ';
}

// The closing newline is required, so a text cut in the middle of its last line is refused.
// split() gives an empty piece after that newline, which is why empty lines pass.
bool ValidMetrics(const QByteArray& text) {
    if (text.isEmpty() || !text.endsWith('\n'))
        return false;
    for (const QByteArray& line : text.split('\n')) {
        TSeries series;
        if (!line.isEmpty() && !line.startsWith('#') && !ParseSeries(line, series))
            return false;
    }
    return true;
}

// Rounded down to whole seconds: 47.8 reads as 47 in a reason.
QString Seconds(double s) {
    return QString::number(std::floor(s));
}

// Gives -1 for a missing or unreadable time. A time later than `now` is negative too, and the
// caller shows both as null.
double SecondsOf(const QJsonValue& utcText, const QDateTime& now) {
    const QDateTime t = QDateTime::fromString(utcText.toString(), Qt::ISODateWithMs);
    return t.isValid() ? static_cast<double>(t.msecsTo(now)) / 1000 : -1;
}

// Anything but a number, a missing key included, becomes null, so the page gets either a number or
// nothing to show.
QJsonValue NumberOr(const QJsonValue& v) {
    return v.isDouble() ? v : QJsonValue();
}

// Without a slash lastIndexOf gives -1, the cut starts at 0 and the whole text is returned.
QString BaseName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

double HostStaleSeconds() {
    // The factor is a double, so an interval that is not a whole number of seconds keeps its
    // fraction.
    return 3.0 * TStatusDir::IntervalMs / 1000;
}

// These words go into both the health text and the JSON. The switch has no default, so a compiler
// that checks enum switches can point out a state added later.
const char* StateName(THostStation::TState state) {
    switch (state) {
    case THostStation::TState::Up:
        return "up";
    case THostStation::TState::Failing:
        return "failing";
    case THostStation::TState::Down:
        break;
    }
    return "down";
}

// The checks run from a missing file through age and validity to health, and the first that fails
// names the reason. The state starts as Down, so each early return leaves it so. The status is
// stored before the checks, so a stale station still carries its last one; the metrics are stored
// only once both files have passed.
THostStation JudgeStation(const QString& site, const THostFile& json, const THostFile& prom, const QDateTime& now) {
    THostStation station;
    station.site = site;
    station.state = THostStation::TState::Down;
    if (json.content) {
        const QJsonDocument doc = QJsonDocument::fromJson(*json.content);
        if (doc.isObject())
            station.status = doc.object();
    }
    // Returning here leaves ageSeconds at -1, since one file alone gives no age for the pair.
    if (!json.content || !prom.content) {
        station.reasons << (json.content ? QStringLiteral("no %1.prom beside its %1.json")
                                         : QStringLiteral("no %1.json beside its %1.prom"))
                               .arg(site);
        return station;
    }
    // The older file counts, so one that is no longer replaced makes the pair stale: at a limit of
    // 15 s, ages of 2 s and 20 s give 20 and the station is down. An age of exactly the limit
    // still passes.
    const QDateTime older = qMin(json.modified, prom.modified);
    station.ageSeconds = static_cast<double>(older.msecsTo(now)) / 1000;
    if (station.ageSeconds > HostStaleSeconds()) {
        station.reasons << QStringLiteral("its files are %1 s old (stale after %2 s)")
                               .arg(Seconds(station.ageSeconds), Seconds(HostStaleSeconds()));
        return station;
    }
    // Text that does not parse, a document that is not an object and an empty object all leave the
    // status empty and count as invalid.
    const bool jsonValid = !station.status.isEmpty();
    const bool promValid = ValidMetrics(*prom.content);
    if (!jsonValid || !promValid) {
        // Names one file; when both are invalid it is the .json.
        station.reasons << QStringLiteral("unreadable: %1 is not whole or not valid")
                               .arg(jsonValid ? QStringLiteral("%1.prom").arg(site)
                                              : QStringLiteral("%1.json").arg(site));
        return station;
    }
    station.metrics = *prom.content;
    const QJsonValue health = station.status.value(QStringLiteral("health"));
    // An "ok" that is missing or not a boolean reads as false, so only an explicit true brings a
    // station up. When no reasons are listed one is added, so that a failing station is never
    // shown without any.
    if (!health.isObject()) {
        station.state = THostStation::TState::Failing;
        station.reasons << QStringLiteral("its status says nothing of its health");
    } else if (!health[QStringLiteral("ok")].toBool()) {
        station.state = THostStation::TState::Failing;
        for (const QJsonValue reason : health[QStringLiteral("reasons")].toArray())
            station.reasons << reason.toString();
        if (station.reasons.isEmpty())
            station.reasons << QStringLiteral("its health check fails");
    } else {
        station.state = THostStation::TState::Up;
    }
    return station;
}

QList<THostStation> ReadHostFolder(const QString& folder, const QDateTime& now) {
    const QDir dir(folder);
    QStringList sites;
    for (const QString& name :
         dir.entryList({QStringLiteral("*.json"), QStringLiteral("*.prom")}, QDir::Files, QDir::Name)) {
        // Both endings are five characters long. In the listing sorted by name "ABCD.json" comes
        // just before "ABCD.prom", so comparing with the last site taken is enough to list a pair
        // once. A site with just one of the files is listed too and judged down.
        const QString site = name.left(name.size() - 5);
        // The writer's temporary files and anything else in the folder have no site's name.
        if (NormalizeSite(site) == site && (sites.isEmpty() || sites.constLast() != site))
            sites << site;
    }
    // A file that cannot be opened leaves the content unset, which JudgeStation reports as
    // missing. One that opens but is empty has content, and so is judged by its age and validity
    // instead.
    const auto read = [&](const QString& name) {
        THostFile file;
        QFile f(dir.filePath(name));
        // Opened before its time is asked, so a replacement in between shows as newer than what was read.
        if (!f.open(QIODevice::ReadOnly))
            return file;
        file.modified = QFileInfo(f).lastModified();
        // Asking for one byte more than the limit tells a file of exactly 1048576 bytes, which is
        // kept, from a larger one. The larger one becomes empty content, so a fresh pair is
        // reported as unreadable and not as missing.
        const QByteArray content = f.read(MaxFileBytes + 1);
        file.content = content.size() > MaxFileBytes ? QByteArray() : content;
        return file;
    };
    QList<THostStation> stations;
    stations.reserve(sites.size());
    for (const QString& site : sites)
        stations << JudgeStation(site, read(site + QStringLiteral(".json")), read(site + QStringLiteral(".prom")), now);
    return stations;
}

// The text format wants all lines of a metric together, while the stations arrive one after
// another. So the lines are first gathered by metric name over all stations and only then written
// out, followed by the host's own metrics.
QByteArray HostMetricsText(const QList<THostStation>& stations) {
    struct TFamily {
        QByteArray help; // the whole line
        QByteArray type;
        QByteArray series;
    };
    // The hash has no dependable order of its own; this list keeps the metrics in the order they
    // were first met.
    QList<QByteArray> order;
    QHash<QByteArray, TFamily> families;
    // The reference points into the hash and may not outlive the next insertion, so each line
    // fetches its own and finishes with it.
    const auto family = [&](const QByteArray& name) -> TFamily& {
        if (!families.contains(name))
            order << name;
        return families[name];
    };
    for (const THostStation& station : stations) {
        if (station.state == THostStation::TState::Down)
            continue;
        const QByteArray siteLabel = "site=\"" + EscapeLabelValue(station.site) + '"';
        for (const QByteArray& line : station.metrics.split('\n')) {
            if (line.startsWith("# HELP ") || line.startsWith("# TYPE ")) {
                // Both "# HELP " and "# TYPE " are 7 characters long; the metric's name runs from
                // there to the next blank.
                const QByteArray rest = line.mid(7);
                const qsizetype blank = rest.indexOf(' ');
                TFamily& f = family(blank < 0 ? rest : rest.left(blank));
                QByteArray& header = line.startsWith("# HELP ") ? f.help : f.type;
                // The first station to bring a header sets it for all. A second HELP or TYPE for
                // the same metric would break the format, even where its wording differs.
                if (header.isEmpty())
                    header = line + '\n';
                continue;
            }
            TSeries series;
            if (line.startsWith('#') || !ParseSeries(line, series))
                continue;
            TFamily& f = family(series.name);
            // A line with a site label is kept as it is, since a repeated label name is not valid.
            // Otherwise, for site A, `x 1` becomes `x{site="A"} 1` and `x{b="c"} 1` becomes
            // `x{site="A",b="c"} 1`; empty braces get the label without a comma.
            if (series.labels.contains("site"))
                f.series += line + '\n';
            else if (series.close < 0)
                f.series += series.name + '{' + siteLabel + '}' + line.mid(series.name.size()) + '\n';
            else
                f.series += line.left(series.name.size() + 1) + siteLabel + (series.labels.isEmpty() ? "" : ",") +
                            line.mid(series.name.size() + 1) + '\n';
        }
    }
    QByteArray text;
    for (const QByteArray& name : order) {
        const TFamily& f = families[name];
        text += f.help + f.type + f.series;
    }
    text += "# HELP vantrel_station_up 1 while the station's status files are whole and kept up; 0 when they are "
            "stale, unreadable or half gone.\n# TYPE vantrel_station_up gauge\n";
    qsizetype down = 0;
    // Goes over all stations again, those left out above included, so a station that is down shows
    // as 0 and does not just vanish. A failing station counts as up here, because its files are
    // whole and fresh.
    for (const THostStation& station : stations) {
        const bool up = station.state != THostStation::TState::Down;
        down += up ? 0 : 1;
        text += "vantrel_station_up{site=\"" + EscapeLabelValue(station.site) + "\"} " + (up ? "1\n" : "0\n");
    }
    text += "# HELP vantrel_host_stations Stations with status files in the host's folder.\n"
            "# TYPE vantrel_host_stations gauge\nvantrel_host_stations " +
            QByteArray::number(stations.size()) +
            "\n# HELP vantrel_host_stations_down Stations of the host whose status files are stale, unreadable or "
            "half gone.\n# TYPE vantrel_host_stations_down gauge\nvantrel_host_stations_down " +
            QByteArray::number(down) + '\n';
    return text;
}

// The body also serves as the flag: it stays empty while no station has trouble. A line reads like
// "ABCD: down: " and the reasons joined by semicolons. An empty folder is healthy and gives "ok: 0
// stations".
THealth HostHealth(const QList<THostStation>& stations) {
    THealth health;
    for (const THostStation& station : stations)
        if (station.state != THostStation::TState::Up)
            health.body += station.site.toUtf8() + ": " + StateName(station.state) + ": " +
                           station.reasons.join(QStringLiteral("; ")).toUtf8() + '\n';
    health.status = health.body.isEmpty() ? 200 : 503;
    if (health.body.isEmpty())
        health.body = "ok: " + QByteArray::number(stations.size()) + " stations\n";
    return health;
}

// Each row opens with site, state, reasons and age, and the rest comes from the station's status
// when there is one. `now` serves the age of the last byte; the age of the files was fixed when
// they were judged.
QByteArray HostStationsJson(const QList<THostStation>& stations, const QDateTime& now) {
    QJsonArray list;
    for (const THostStation& station : stations) {
        const QJsonObject& s = station.status;
        QJsonObject o{
            {QStringLiteral("site"), station.site},
            {QStringLiteral("state"), QString::fromLatin1(StateName(station.state))},
            {QStringLiteral("reasons"), QJsonArray::fromStringList(station.reasons)},
            {QStringLiteral("age_s"), station.ageSeconds >= 0 ? QJsonValue(station.ageSeconds) : QJsonValue()}};
        // Without a status the row ends after its first four values, so a reader must expect the
        // other keys to be absent.
        if (s.isEmpty()) {
            list.append(o);
            continue;
        }
        o.insert(QStringLiteral("link"), s.value(QStringLiteral("link")));
        o.insert(QStringLiteral("link_up"), s.value(QStringLiteral("link_up")));
        o.insert(QStringLiteral("capturing"), s.value(QStringLiteral("capturing")));
        o.insert(QStringLiteral("http"), s.value(QStringLiteral("http")));
        const double sinceByte = SecondsOf(s.value(QStringLiteral("last_byte_utc")), now);
        o.insert(QStringLiteral("last_byte_age_s"), sinceByte >= 0 ? QJsonValue(sinceByte) : QJsonValue());
        o.insert(QStringLiteral("rate"), NumberOr(s.value(QStringLiteral("rate_last_bytes_per_second"))));
        o.insert(QStringLiteral("outages"), NumberOr(s.value(QStringLiteral("outages"))));
        o.insert(QStringLiteral("in_outage"), s.value(QStringLiteral("in_outage")));

        // The hour in progress as the station page counts it: its file so far and what waits to be written to it.
        const QJsonObject hours = s.value(QStringLiteral("hours")).toObject();
        const QJsonObject progress = hours.value(QStringLiteral("in_progress")).toObject();
        // The first ten characters are the date when the hour is written as an ISO time; with no
        // hour in progress this is empty.
        const QString day = progress.value(QStringLiteral("gps_hour")).toString().left(10);
        double progressBytes = 0;
        // The live counts apply only if the current file is the one of the hour in progress. With
        // 1000 bytes in the file, 200 queued and none held the hour has 1200. The names are
        // compared without folders, and on a mismatch the hour's own "bytes" is taken.
        if (!progress.isEmpty() && BaseName(s.value(QStringLiteral("current_file")).toString()) ==
                                       progress.value(QStringLiteral("file")).toString())
            progressBytes = s.value(QStringLiteral("current_file_bytes")).toDouble() +
                            s.value(QStringLiteral("bytes_queued")).toDouble() +
                            s.value(QStringLiteral("bytes_held")).toDouble();
        else
            progressBytes = progress.value(QStringLiteral("bytes")).toDouble();
        double today = progress.isEmpty() ? 0 : progressBytes;
        QJsonArray bars;
        // Ends as the last numeric completeness in the list, or null if no hour has one; it stands
        // in below when the current hour has none.
        QJsonValue lastCompleteness;
        for (const QJsonValue hourValue : hours.value(QStringLiteral("hours")).toArray()) {
            const QJsonObject h = hourValue.toObject();
            const bool recorded = h.value(QStringLiteral("recorded")).toBool();
            const double bytes = h.value(QStringLiteral("bytes")).toDouble();
            const QJsonValue completeness = NumberOr(h.value(QStringLiteral("completeness")));
            // f whole, p partial, l epochs below 95%, e no bytes, g no record, n not yet captured
            QString kind = QStringLiteral("g");
            // The order of the tests decides: a partial hour at 0.90 is "l", and one at 0.97, or
            // without a completeness, is "p". An hour without a record is never judged by its
            // bytes.
            if (!recorded)
                kind =
                    h.value(QStringLiteral("before_first_record")).toBool() ? QStringLiteral("n") : QStringLiteral("g");
            else if (!(bytes > 0))
                kind = QStringLiteral("e");
            else if (completeness.isDouble() && completeness.toDouble() < 0.95)
                kind = QStringLiteral("l");
            else
                kind = h.value(QStringLiteral("partial")).toBool() ? QStringLiteral("p") : QStringLiteral("f");
            // The hours follow each other from the first, so only the first is named: 300 rows stay small.
            if (bars.isEmpty())
                o.insert(QStringLiteral("first_hour"), h.value(QStringLiteral("gps_hour")));
            // Null bytes mean no record, while 0 means a record of an hour that brought nothing.
            bars.append(QJsonArray{recorded ? QJsonValue(bytes) : QJsonValue(), kind});
            // Adds the recorded hours of the current day to the one in progress: 1200 now with
            // 5000 and 4800 before gives 11000. The test for an empty day is needed because every
            // text starts with an empty one.
            if (recorded && h.value(QStringLiteral("gps_hour")).toString().startsWith(day) && !day.isEmpty())
                today += bytes;
            if (completeness.isDouble())
                lastCompleteness = completeness;
        }
        o.insert(QStringLiteral("bars"), bars);
        // Null and not 0 when no hour is in progress, as the current day is then unknown.
        o.insert(QStringLiteral("progress_bytes"), progress.isEmpty() ? QJsonValue() : QJsonValue(progressBytes));
        o.insert(QStringLiteral("bytes_today"), progress.isEmpty() ? QJsonValue() : QJsonValue(today));

        const QJsonObject c = s.value(QStringLiteral("content")).toObject();
        // With content switched off the object holds nothing but "enabled": false.
        QJsonObject content{{QStringLiteral("enabled"), c.value(QStringLiteral("enabled")).toBool()}};
        if (content.value(QStringLiteral("enabled")).toBool()) {
            double frames = 0, bad = 0;
            // Both keys are added because a missing one counts as 0, so a protocol counted in
            // frames and one counted in sentences fit the same sum.
            for (const QJsonValue p : c.value(QStringLiteral("protocols")).toObject()) {
                const QJsonObject totals = p.toObject();
                frames += totals.value(QStringLiteral("frames")).toDouble() +
                          totals.value(QStringLiteral("sentences")).toDouble();
                bad += totals.value(QStringLiteral("bad")).toDouble();
            }
            const QJsonValue hourCompleteness =
                NumberOr(c.value(QStringLiteral("hour")).toObject().value(QStringLiteral("completeness")));
            content.insert(QStringLiteral("frames"), frames);
            content.insert(QStringLiteral("bad"), bad);
            content.insert(QStringLiteral("completeness"),
                           hourCompleteness.isDouble() ? hourCompleteness : lastCompleteness);
            content.insert(QStringLiteral("station_id"),
                           c.value(QStringLiteral("station")).toObject().value(QStringLiteral("station_id")));
            content.insert(QStringLiteral("in_corruption"), c.value(QStringLiteral("in_corruption")));
        }
        o.insert(QStringLiteral("content"), content);
        list.append(o);
    }
    return QJsonDocument(
               QJsonObject{{QStringLiteral("stations"), list}, {QStringLiteral("stale_after_s"), HostStaleSeconds()}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}
