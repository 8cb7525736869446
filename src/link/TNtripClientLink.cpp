/*
 * Ties an NTRIP exchange, kept in FNtrip, to the socket events of an outward link. Start hands
 * FNtrip the settings and the socket; from then on the socket handlers pass connects, reads,
 * closes and errors to FNtrip. Its callbacks bring the results back as Received and Lost, which
 * raise the link's OnBytes and OnFailed.
 */
#include "TNtripClientLink.h"

#include "CaptureCounters.h"
#include "ClientLink.h"
#include "StatusPanel.h"
#include "TReconnectTimer.h"

TNtripClientLink::TNtripClientLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent)
    : TOutwardLink(fields, fileTimer, parent) {
    FNtrip.OnPayload = [this](const QByteArray& payload) { Received(payload); };
    FNtrip.OnFailed = [this](const QString& why) { Lost(why); };
}

void TNtripClientLink::Start(const TLinkSettings& settings) {
    TNtripLinkInputs in;
    in.address = settings.address;
    in.port = settings.port;
    in.mountpoint = settings.mountpoint;
    in.user = settings.user;
    in.password = settings.password;
    in.version = settings.version;
    in.caFile = settings.caFile;
    in.agentVersion = settings.agentVersion;
    FNtrip.Start(*Sock, in, FFields, FFileTimer);
}

void TNtripClientLink::Stop() {
    FNtrip.Stop(*Sock, FFileTimer);
}

QString TNtripClientLink::PanelText(const TLinkSettings& settings) const {
    return NtripLinkText(Sock->Active(), Mountpoint(settings));
}

QString TNtripClientLink::Mountpoint(const TLinkSettings& settings) const {
    return Sock->Active() ? FNtrip.Mountpoint() : NtripMountpointPath(settings.mountpoint);
}

std::optional<std::chrono::seconds> TNtripClientLink::BackoffCap(const TLinkSettings& settings) const {
    return ReconnectCap(true, settings.maxBackoff);
}

void TNtripClientLink::SockConnect(QObject*, TCustomWinSocket* Socket) {
    ++CaptureCounters.connects;
    // Gives the connection its new number and runs OnConnected before FNtrip learns of the socket,
    // so payload of this connection carries that number.
    MadeConnection();
    FNtrip.Connected(Socket);
}

void TNtripClientLink::SockDisconnect(QObject*, TCustomWinSocket*) {
    TraceClientDisconnect();
    // The caster's link says itself why its connection ended.
    FNtrip.Disconnected();
}

// The bytes go to FNtrip, not straight to Received; what the station gets comes back through
// OnPayload.
void TNtripClientLink::SockRead(QObject*, TCustomWinSocket* Socket) {
    FNtrip.Read(*Sock, Socket);
}

void TNtripClientLink::SockError(QObject*, TCustomWinSocket*, TErrorEvent, int& ErrorCode) {
    FNtrip.Error(ErrorCode, Sock->LastErrorText());
}
