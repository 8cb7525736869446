/*
 * Gathers the window's settings, socket states and counters into one snapshot, and runs the HTTP
 * server and metrics file that publish it. Both are handed a callback that builds a new snapshot
 * when called. Starting may be repeated: each setting is compared with the one last acted on, so
 * an observer whose setting is unchanged keeps running.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>

#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureCounters.h"
#include "GpsHour.h"
#include "StationRoutes.h"
#include "StatusPage.h"
#include "StatusPanel.h"
#include "THourHistory.h"
#include "TMetricsFile.h"
#include "TObserveServer.h"
#include "TStationEvents.h"
#include "Version.h"
#include "fVantrel.h"
#include "uFileSizeEx.h"
#include "uPacket.h"
#include "uUtility.h"

namespace {
constexpr double UnixEpochDays = 25569; // 1970-01-01 as a date-time

// The last line of a file that ends in lines, read from its end; empty when there is none.
QString LastLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    constexpr qint64 Tail = 64 * 1024; // far more than one record
    // A 100 KiB file is read from 36 KiB on, a file shorter than the tail from its beginning. A
    // first line cut in half does no harm, as only the last one is used.
    file.seek(qMax<qint64>(0, file.size() - Tail));
    const QByteArray tail = file.read(Tail).trimmed();
    // Trimming has removed the final line break, so "a\nb\n" gives "b". With no break left, -1 + 1
    // takes the whole text.
    return QString::fromUtf8(tail.mid(tail.lastIndexOf('\n') + 1)).trimmed();
}
} // namespace

TStationSnapshot TfVantrel::StationSnapshot() const {
    TStationSnapshot s;
    const TTick tick = TickNow();
    // Both clocks are read once, so the times derived below share one instant. A date-time of
    // 25570.5 becomes one and a half days in seconds since 1970.
    const double nowUtc = (UtcNow() - UnixEpochDays) * SecondsPerDay;
    // Ages come from the monotonic clock, turned into wall times only here.
    const auto utcOfTick = [&](TTick at) { return nowUtc - SecondsBetween(at, tick); };

    s.site = NormalizeSite(eStationName->text());
    s.version = FileVersion();
    s.mode = cbType->currentText();
    // While an NTRIP link is up its own mountpoint is reported, since the box may have been edited
    // after connecting.
    s.mountpoint = IsNtrip()
                       ? (Sock->Active() && FSockNtrip ? FNtrip.Mountpoint() : NtripMountpointPath(eMountpoint->text()))
                       : QString();
    s.linkText = IsNtrip()    ? NtripLinkText(Sock->Active(), s.mountpoint)
                 : IsClient() ? ClientLinkText(Sock->Active())
                              : ServerLinkText(ServSocket->Active(), ServSocket->ActiveConnections());
    // A ticked box does not count as capturing while the lock is refused.
    s.capturing = cbACTIVE->isChecked() && FLockRefusedFor.isEmpty();
    s.linkUp = IsOutward() ? Sock->Active() : ServSocket->Active();
    s.clients = IsOutward() ? (Sock->Active() ? 1 : 0) : ServSocket->ActiveConnections();

    s.bytesReceived = TotalRecieveCount;
    s.bytesWritten = CaptureCounters.bytesWritten;
    s.bytesQueued = QueHolding();
    s.bytesHeld = BacklogHolding();
    s.bytesDropped = CaptureCounters.bytesDropped;
    s.connects = CaptureCounters.connects;
    s.reconnects = CaptureCounters.reconnects;

    s.programStartUtc = utcOfTick(ProgramStartTick);
    // A zero tick means no socket start, and must not be converted into a plausible but false
    // time.
    s.socketStartUtc = SocketStartTick != 0 ? utcOfTick(SocketStartTick) : 0;
    if (CaptureCounters.lastByteTick != 0) {
        s.lastByteUtc = utcOfTick(CaptureCounters.lastByteTick);
        s.sinceLastByteSeconds = SecondsBetween(CaptureCounters.lastByteTick, tick);
    }
    s.latencySeconds = LatencySeconds(*this, tick);
    s.timeoutSeconds = StrToFloatLenient(eTimeout->text(), DefaultTimeoutSeconds);
    s.rateLast = static_cast<double>(BPS);
    const double running = SecondsBetween(ProgramStartTick, tick);
    // The average runs from program start, so time without a link lowers it: 3,600,000 bytes in an
    // hour give 1000 per second.
    s.rateAverage = running > 0 ? static_cast<double>(TotalRecieveCount) / running : 0;

    s.outputFolder = eOutPath->text();
    s.currentFile = CurrentFilename;
    s.currentFileSize = CurrentFilename.isEmpty() ? 0 : qMax<qint64>(0, FileSizeOf(CurrentFilename));
    s.writesFailing = Backlog.failing;
    s.writeError = Backlog.error;
    s.completedHours = CaptureCounters.completedHours;
    // The record's path is built from the boxes and the present GPS time, not from
    // CurrentFilename, so it does not depend on a capture file being open.
    s.lastHourRecord = LastLineOf(RecordFileOf(CaptureFileName(eOutPath->text(), eStationName->text(), GpsNow())));
    FEvents->AddTo(s);
    return s;
}

void TfVantrel::StartObservers() {
    FObserversStarted = true;
    const auto snapshot = [this] { return StationSnapshot(); };
    // The second condition retries an address that could not be listened on before, even though
    // the setting is the same.
    if (HttpListen != FObservedListen || (!HttpListen.isEmpty() && !FObserveServer)) {
        FObservedListen = HttpListen;
        // The old server goes before the new one tries to listen. If that fails, none is left
        // running.
        delete FObserveServer;
        FObserveServer = nullptr;
        if (!HttpListen.trimmed().isEmpty()) {
            auto* server = new TObserveServer({}, this);
            AddStationRoutes(*server, snapshot);
            server->AddGet(QStringLiteral("/"), [] {
                return THttpReply{200, QByteArrayLiteral("text/html; charset=utf-8"), StatusPageHtml()};
            });
            // The folder and station name are read at each request, so edits to the boxes show
            // without restarting the server.
            server->AddGet(QStringLiteral("/hours.json"), [this] {
                const THourHistory hours =
                    THourHistory::ReadOfSite(eOutPath->text(), eStationName->text(), GpsHourIndex(GpsNow()));
                return THttpReply{200, QByteArrayLiteral("application/json"), hours.Json()};
            });
            server->AddGet(QStringLiteral("/log.json"), [this] {
                return THttpReply{200, QByteArrayLiteral("application/json"), FLogTail.Json()};
            });
            QString error;
            // Routes are added before listening starts, and the member is set only on success, so
            // a non-null FObserveServer is one that listens.
            if (server->Listen(ParseHttpListen(HttpListen), error)) {
                FObserveServer = server;
                const QHostAddress address = server->Address();
                // An IPv6 address needs brackets to keep its colons apart from the port's, as in
                // [::1]:8080.
                const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                         ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                         : address.toString();
                Log(QStringLiteral(" HTTP endpoint listening on ") + host + QLatin1Char(':') +
                    QString::number(server->Port()));
            } else {
                delete server;
                TellSettingsProblem(QStringLiteral("?HTTP endpoint cannot listen on ") + HttpListen.trimmed() +
                                    QStringLiteral(": ") + error + QStringLiteral("; capture goes on without it"));
            }
        }
    }
    // Unlike the server, the metrics file is set up again only when its setting changes.
    if (MetricsFile != FObservedFile) {
        FObservedFile = MetricsFile;
        delete FMetricsFile;
        FMetricsFile = nullptr;
        if (!MetricsFile.trimmed().isEmpty()) {
            FMetricsFile = new TMetricsFile(MetricsFile.trimmed(), snapshot, &FFiles.worker, this);
            Log(QStringLiteral(" Metrics file every 15 s: ") + FMetricsFile->Path());
            FMetricsFile->WriteNow();
        }
    }
}

// Before the first start a change needs no action here, because StartObservers reads the settings
// as they stand when it runs.
void TfVantrel::ObserverSettingChanged() {
    if (FObserversStarted)
        StartObservers();
}
