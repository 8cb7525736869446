/*
 * Answers the host's HTTP requests from one cached reading of the status folder. The data routes
 * ask THostFolder for its stations, which rereads the files once the cached list has aged a
 * second, and render that list. StationReply cuts a path under /station/ into a site and a
 * remainder, finds the site in the same list and serves a fixed page or part of its status. The
 * handlers hold a reference to the folder, so it must outlive the server's use of them.
 */
#include "HostRoutes.h"

#include <QHttpServerRequest>
#include <QJsonDocument>

#include "HostPage.h"
#include "StatusPage.h"
#include "TObserveServer.h"

namespace {
THttpReply Plain(int status, const QByteArray& body) {
    return THttpReply{status, QByteArrayLiteral("text/plain; charset=utf-8"), body};
}
THttpReply Json(const QByteArray& body) {
    return THttpReply{200, QByteArrayLiteral("application/json"), body};
}

// For "/station/ABCD/hours.json" the slash is at 4, the site is "ABCD" and the rest "hours.json";
// "/station/ABCD" has no slash and gets the redirect. The site is only compared with names already
// read, never made into a file path.
THttpReply StationReply(THostFolder& folder, const QString& path) {
    // "/station/<site>" then "/", "/status.json", "/hours.json" or "/log.json"
    const QString rest = path.mid(static_cast<qsizetype>(sizeof("/station/") - 1));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString site = slash < 0 ? rest : rest.left(slash);
    const QString what = slash < 0 ? QString() : rest.mid(slash + 1);
    // Points into the folder's cached list, so it holds only until the next rereading; use it
    // within this request.
    const THostStation* station = folder.Station(site);
    if (!station)
        return Plain(404, QByteArrayLiteral("no such station on this host\n"));
    // The station's page asks for its data beside itself, so it must be opened as a folder.
    if (slash < 0)
        return THttpReply{200, QByteArrayLiteral("text/html; charset=utf-8"),
                          QByteArrayLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                                            "content=\"0; url=") +
                              QUrl::toPercentEncoding(site) + QByteArrayLiteral("/\"><title>Vantrel</title>\n")};
    if (what.isEmpty())
        return THttpReply{200, QByteArrayLiteral("text/html; charset=utf-8"), StatusPageHtml()};
    if (what == QLatin1String("status.json")) {
        // A station down is shown as not answering, as its own page shows a station that went away.
        if (station->status.isEmpty() || station->state == THostStation::TState::Down)
            return Plain(503, QByteArrayLiteral("station down: ") +
                                  station->reasons.join(QStringLiteral("; ")).toUtf8() + '\n');
        // Works on a copy, so the cached status keeps its hours for hours.json and the host's
        // table.
        QJsonObject status = station->status;
        status.remove(QStringLiteral("hours"));
        return Json(QJsonDocument(status).toJson(QJsonDocument::Compact));
    }
    if (what == QLatin1String("hours.json")) {
        // The state is not asked here: a stale station still shows its last hours.
        const QJsonObject hours = station->status.value(QStringLiteral("hours")).toObject();
        if (hours.isEmpty())
            return Plain(503, QByteArrayLiteral("no hours in the station's status\n"));
        return Json(QJsonDocument(hours).toJson(QJsonDocument::Compact));
    }
    if (what == QLatin1String("log.json"))
        return Json(QByteArrayLiteral("{\"lines\":[\"The log is kept by the station itself: its own page, its log "
                                      "file or the journal.\"]}"));
    return Plain(404, QByteArrayLiteral("not found\n"));
}
} // namespace

const QList<THostStation>& THostFolder::Stations() {
    const TTick now = TickNow();
    // FReadAt is 0 until the first reading. A rereading replaces the list, which ends the life of
    // pointers that Station() gave out before.
    if (FReadAt == 0 || SecondsBetween(FReadAt, now) >= 1) {
        FStations = ReadHostFolder(FFolder, QDateTime::currentDateTimeUtc());
        FReadAt = now;
    }
    return FStations;
}

const THostStation* THostFolder::Station(const QString& site) {
    for (const THostStation& station : Stations())
        if (station.site == site)
            return &station;
    return nullptr;
}

void AddHostRoutes(TObserveServer& server, THostFolder& folder) {
    server.AddGet(QStringLiteral("/"), [] {
        return THttpReply{200, QByteArrayLiteral("text/html; charset=utf-8"), HostPageHtml()};
    });
    server.AddGet(QStringLiteral("/stations.json"),
                  [&folder] { return Json(HostStationsJson(folder.Stations(), QDateTime::currentDateTimeUtc())); });
    server.AddGet(QStringLiteral("/metrics"), [&folder] {
        return THttpReply{200, QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                          HostMetricsText(folder.Stations())};
    });
    server.AddGet(QStringLiteral("/healthz"), [&folder] {
        const THealth health = HostHealth(folder.Stations());
        return Plain(health.status, health.body);
    });
    // path() is percent-decoded, so a site encoded by the redirect matches its plain name again.
    server.AddGetUnder(QStringLiteral("/station/"), [&folder](const QHttpServerRequest& request) {
        return StationReply(folder, request.url().path());
    });
}
