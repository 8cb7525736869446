/*
 * Binds three paths of the observing server to the functions that render a station snapshot. Each
 * request calls the provider once and renders that result, so nothing is cached between requests.
 */
#include "StationRoutes.h"

#include "HealthCheck.h"
#include "MetricsText.h"
#include "StatusJson.h"
#include "TObserveServer.h"

// Each handler captures its own copy of the provider, because the parameter is gone once this
// function returns while the handlers run later. Whatever the provider itself refers to must
// outlive the server's use of them.
void AddStationRoutes(TObserveServer& server, TSnapshotProvider snapshot) {
    server.AddGet(QStringLiteral("/metrics"), [snapshot] {
        return THttpReply{200, QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), MetricsText(snapshot())};
    });
    server.AddGet(QStringLiteral("/status.json"), [snapshot] {
        return THttpReply{200, QByteArrayLiteral("application/json"), StatusJson(snapshot())};
    });
    server.AddGet(QStringLiteral("/healthz"), [snapshot] {
        // Status and body come from one judgement of one snapshot; taking two could pair a 200
        // with a reason for failure.
        const THealth health = HealthOf(snapshot());
        return THttpReply{health.status, QByteArrayLiteral("text/plain; charset=utf-8"), health.body};
    });
}
