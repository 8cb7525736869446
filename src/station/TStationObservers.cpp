// The station's side of its observers: the snapshot they read, the HTTP endpoint and the metrics file.
#include <cstdio>

#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureCounters.h"
#include "GpsHour.h"
#include "StationRoutes.h"
#include "StatusPage.h"
#include "StatusPanel.h"
#include "TContentInspector.h"
#include "THourArchive.h"
#include "THourHistory.h"
#include "THourRecord.h"
#include "TLink.h"
#include "TLogTail.h"
#include "TMetricsFile.h"
#include "TObserveServer.h"
#include "TStation.h"
#include "TStationEvents.h"
#include "TStatusDir.h"
#include "uFileSizeEx.h"
#include "uGenericLogger.h"
#include "uPacket.h"
#include "uUtility.h"

namespace {
constexpr double UnixEpochDays = 25569; // 1970-01-01 as a date-time

// Log and standard error: an unattended start must not go on quietly without what it was told to have.
void TellProblem(const QString& message) {
    std::fprintf(stderr, "vantrel: %s\n",
                 message.mid(message.startsWith(QLatin1Char('?')) ? 1 : 0).toLocal8Bit().constData());
    std::fflush(stderr);
    MainLog(message);
}

// "127.0.0.1:9101", "[::1]:9101"
QString ListenText(const TObserveServer& server) {
    const QHostAddress address = server.Address();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(server.Port());
}
} // namespace

TStationSnapshot TStation::Snapshot() const {
    const TStationInputs in = FHost.StationInputs();
    TStationSnapshot s;
    const TTick tick = TickNow();
    const double nowUtc = (UtcNow() - UnixEpochDays) * SecondsPerDay;
    // Ages come from the monotonic clock, turned into wall times only here.
    const auto utcOfTick = [&](TTick at) { return nowUtc - SecondsBetween(at, tick); };
    std::unique_ptr<TLink> idle;
    const TLink& link = Shown(in, idle);
    const TLinkSettings settings = LinkSettingsOf(in);

    s.site = NormalizeSite(in.site);
    s.version = in.version;
    s.mode = in.typeName;
    s.mountpoint = link.Mountpoint(settings);
    s.httpAddress = FObserveServer ? ListenText(*FObserveServer) : QString();
    s.linkText = link.PanelText(settings);
    s.capturing = Capturing(in);
    s.linkUp = link.Active();
    s.clients = link.Connections();

    s.bytesReceived = FFields.TotalRecieveCount;
    s.bytesWritten = CaptureCounters.bytesWritten;
    s.bytesQueued = QueHolding();
    s.bytesHeld = BacklogHolding();
    s.bytesDropped = CaptureCounters.bytesDropped;
    s.connects = CaptureCounters.connects;
    s.reconnects = CaptureCounters.reconnects;

    s.programStartUtc = utcOfTick(FFields.ProgramStartTick);
    s.socketStartUtc = FFields.SocketStartTick != 0 ? utcOfTick(FFields.SocketStartTick) : 0;
    if (CaptureCounters.lastByteTick != 0) {
        s.lastByteUtc = utcOfTick(CaptureCounters.lastByteTick);
        s.sinceLastByteSeconds = SecondsBetween(CaptureCounters.lastByteTick, tick);
    }
    s.latencySeconds = LatencySeconds(FFields, tick);
    s.timeoutSeconds = in.TimeoutSeconds();
    s.rateLast = static_cast<double>(FFields.BPS);
    const double running = SecondsBetween(FFields.ProgramStartTick, tick);
    s.rateAverage = running > 0 ? static_cast<double>(FFields.TotalRecieveCount) / running : 0;
    s.gpsHour = GpsHourIndex(GpsNow());

    s.outputFolder = in.folder;
    s.currentFile = FFields.CurrentFilename;
    s.currentFileSize = FFields.CurrentFilename.isEmpty() ? 0 : qMax<qint64>(0, FileSizeOf(FFields.CurrentFilename));
    s.writesFailing = Backlog.failing;
    s.writeError = Backlog.error;
    s.completedHours = CaptureCounters.completedHours;
    s.lastHourRecord =
        QString::fromUtf8(LastHourRecordLine(RecordFileOf(CaptureFileName(in.folder, in.site, GpsNow()))));
    s.content = LiveContent();
    FEvents->AddTo(s);
    return s;
}

TLiveContent TStation::LiveContent() const {
    if (!FInspector)
        return {};
    return FInspector->Live(FFields.CurrentFilename, FArchive->CoveredSeconds(FFields.CurrentFilename));
}

void TStation::StartObservers(const TStationInputs& in) {
    FObserversStarted = true;
    const auto snapshot = [this] { return Snapshot(); };
    if (in.httpListen != FObservedListen || (!in.httpListen.isEmpty() && !FObserveServer)) {
        FObservedListen = in.httpListen;
        delete FObserveServer;
        FObserveServer = nullptr;
        if (!in.httpListen.trimmed().isEmpty()) {
            auto* server = new TObserveServer({}, this);
            AddStationRoutes(*server, snapshot);
            server->AddGet(QStringLiteral("/"), [] {
                return THttpReply{200, QByteArrayLiteral("text/html; charset=utf-8"), StatusPageHtml()};
            });
            server->AddGet(QStringLiteral("/hours.json"), [this] {
                const TStationInputs now = FHost.StationInputs();
                const THourHistory hours = THourHistory::ReadOfSite(now.folder, now.site, GpsHourIndex(GpsNow()));
                return THttpReply{200, QByteArrayLiteral("application/json"), hours.Json()};
            });
            server->AddGet(QStringLiteral("/log.json"), [this] {
                const TLogTail* tail = FHost.StationLogTail();
                return THttpReply{200, QByteArrayLiteral("application/json"), tail ? tail->Json() : TLogTail().Json()};
            });
            QString error;
            if (server->Listen(ParseHttpListen(in.httpListen), error)) {
                FObserveServer = server;
                MainLog(QStringLiteral(" HTTP endpoint listening on ") + ListenText(*server));
            } else {
                delete server;
                TellProblem(QStringLiteral("?HTTP endpoint cannot listen on ") + in.httpListen.trimmed() +
                            QStringLiteral(": ") + error + QStringLiteral("; capture goes on without it"));
            }
        }
    }
    if (in.metricsFile != FObservedFile) {
        FObservedFile = in.metricsFile;
        delete FMetricsFile;
        FMetricsFile = nullptr;
        if (!in.metricsFile.trimmed().isEmpty()) {
            FMetricsFile = new TMetricsFile(in.metricsFile.trimmed(), snapshot, FWorker, this);
            MainLog(QStringLiteral(" Metrics file every 15 s: ") + FMetricsFile->Path());
            FMetricsFile->WriteNow();
        }
    }
    if (in.statusDir != FObservedStatusDir) {
        FObservedStatusDir = in.statusDir;
        if (FStatusDir)
            FStatusDir->Remove();
        delete FStatusDir;
        FStatusDir = nullptr;
        if (!in.statusDir.trimmed().isEmpty()) {
            FStatusDir = new TStatusDir(in.statusDir.trimmed(), NormalizeSite(in.site), snapshot, FWorker, this);
            MainLog(QStringLiteral(" Status folder every 5 s: ") + FStatusDir->JsonPath() + QStringLiteral(", ") +
                    FStatusDir->MetricsPath());
            FStatusDir->WriteNow();
        }
    }
}

void TStation::ObserverSettingChanged() {
    if (FObserversStarted)
        StartObservers(FHost.StationInputs());
}
