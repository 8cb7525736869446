/*
 * Drives the outgoing TCP connection and reports to its base class how it fares: made, bytes
 * received, or lost with a reason. FClosing is set while Start and Stop run, so that a disconnect
 * they cause themselves is not taken for a loss.
 */
#include "TClientLink.h"

#include <QScopedValueRollback>

#include "CaptureCounters.h"
#include "ClientLink.h"
#include "StatusPanel.h"
#include "TReconnectTimer.h"
#include "uErrors.h"

namespace {
QString SocketErrorReason(int code) {
    return QStringLiteral("socket error %1: %2").arg(QString::number(code), qt_error_string(code));
}
} // namespace

TClientLink::TClientLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent)
    : TOutwardLink(fields, fileTimer, parent) {}

void TClientLink::Start(const TLinkSettings& settings) {
    // The rollback restores the former value on every way out, an exception included.
    const QScopedValueRollback closing(FClosing, true);
    TClientLinkInputs in;
    in.address = settings.address;
    in.port = settings.port;
    StartClientLink(*Sock, in, FFields, FFileTimer);
}

void TClientLink::Stop() {
    const QScopedValueRollback closing(FClosing, true);
    StopClientLink(*Sock, FFileTimer);
}

QString TClientLink::PanelText(const TLinkSettings&) const {
    return ClientLinkText(Sock->Active());
}

std::optional<std::chrono::seconds> TClientLink::BackoffCap(const TLinkSettings& settings) const {
    return ReconnectCap(false, settings.maxBackoff);
}

void TClientLink::SockConnect(QObject*, TCustomWinSocket* Socket) {
    ++CaptureCounters.connects;
    MadeConnection();
    TraceClientConnect(Socket);
}

void TClientLink::SockDisconnect(QObject*, TCustomWinSocket*) {
    TraceClientDisconnect();
    // Only an end that this link did not bring about counts as a loss.
    if (!FClosing)
        Lost(QStringLiteral("the peer closed the connection"));
}

void TClientLink::SockRead(QObject*, TCustomWinSocket* Socket) {
    ReadClientChunk(Socket, [this](const QByteArray& bytes) { Received(bytes); });
}

void TClientLink::SockError(QObject*, TCustomWinSocket*, TErrorEvent, int& ErrorCode) {
    // Copied first, so the reason given to Lost does not depend on what the logging step leaves in
    // ErrorCode.
    const int code = ErrorCode;
    TDeferredError deferred; // the wait is armed even when the error's log line fails
    deferred.Run([&] { LogClientSocketError(ErrorCode); });
    deferred.Run([&] { Lost(SocketErrorReason(code)); });
    deferred.Rethrow();
}
