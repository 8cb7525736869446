/*
 * Runs the server half of the link: it switches a TServerSocket on and off and turns its connect,
 * read, error and disconnect events into log lines, counters and time stamps. A new client is
 * counted and stamped at once, while its connect message waits for the name lookup; its disconnect
 * ends that lookup first, which keeps the two messages in order. TServerListenRetry is ticked with
 * the wanted state and a clock reading, and reopens a server that should listen but does not.
 */
#include "ServerLink.h"

#include <chrono>
#include <utility>

#include "CaptureCounters.h"
#include "ClientLink.h"
#include "EventLog.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

QString CheckListenAddress(const QString& text) {
    return TServerSocket::ListenOn(text).isNull()
               ? QStringLiteral("an IPv4 or IPv6 address of this machine, :: for every address")
               : QString();
}

// The port text is parsed only when switching on, so unusable text cannot keep the server from
// being stopped. A failure is logged and goes no further; the caller learns of it from
// ServSocket.Active().
void SwitchServerLink(TServerSocket& ServSocket, bool checked, const QString& portText) {
    try {
        if (checked)
            ServSocket.Port = ParsePort(portText);
        ServSocket.SetActive(checked);
    } catch (const std::exception& e) {
        MainLog(QStringLiteral("?TCPServer.opening/closing socket: ") + ErrorText(e));
    }
}

QString PeerText(TCustomWinSocket* socket) {
    if (socket->RemoteAddress().isEmpty())
        return QStringLiteral("client, address not known");
    return QStringLiteral("client ") + socket->RemoteAddress() + QStringLiteral(", port ") +
           QString::number(socket->RemotePort());
}

QString ServerConnectMessage(TCustomWinSocket* s) {
    // Never an empty address with port 0: a peer that even the accept did not name is said to be not known.
    const auto where = [](const QString& address, int port) {
        return address.isEmpty()
                   ? QStringLiteral(", address not known")
                   : QStringLiteral(", address: ") + address + QStringLiteral(", port: ") + QString::number(port);
    };
    return QStringLiteral("TCPServer connects:\r\n  Local host: '") + s->LocalHost() + QLatin1Char('\'') +
           where(s->LocalAddress(), s->LocalPort()) + QStringLiteral("\r\n  Remote client: '") + s->RemoteHost() +
           QLatin1Char('\'') + where(s->RemoteAddress(), s->RemotePort());
}

QString ServerDisconnectMessage(TCustomWinSocket* s) {
    const auto where = [](const QString& address, int port) {
        return address.isEmpty()
                   ? QStringLiteral(", address not known")
                   : QStringLiteral(", address: ") + address + QStringLiteral(", port: ") + QString::number(port);
    };
    return QStringLiteral("Client disconnects from server socket.\r\nLocal host: '") + s->LocalHost() +
           QLatin1Char('\'') + where(s->LocalAddress(), s->LocalPort()) + QStringLiteral("\r\nRemote host: '") +
           s->RemoteHost() + QLatin1Char('\'') + where(s->RemoteAddress(), s->RemotePort()) + QStringLiteral("\r\n--");
}

void NoteServerClientConnect(TCustomWinSocket* socket, TVantrelFields& fields, int lookupTimeoutMs) {
    // Counted here rather than in the callback, so a slow lookup does not delay the count.
    ++CaptureCounters.connects;
    // The resolver may take seconds, or never answer: the event loop, and the capture, must not wait for it.
    socket->LookupRemoteHost(lookupTimeoutMs, [socket] {
        try {
            MainLog(ServerConnectMessage(socket));
        } catch (const std::exception& e) {
            // Later, from the event loop: no handler is left to report it (the log file failing, say).
            ReportUnloggedError(QStringLiteral("Connect message of ") + PeerText(socket), e);
        }
    });
    StampLastMessage(fields);
    StampSocketStart(fields);
}

// EndRemoteHostLookup runs a connect message that is still pending, and does nothing once the
// lookup is done. The disconnect message is logged even if that step throws; the error is passed
// on at the end.
void NoteServerClientDisconnect(TCustomWinSocket* socket) {
    TDeferredError deferred;
    deferred.Run([&] { socket->EndRemoteHostLookup(); });
    deferred.Run([&] { MainLog(ServerDisconnectMessage(socket)); });
    deferred.Rethrow();
}

void ReadServerChunk(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue) {
    ReadChunk(socket, recieveToQue, QStringLiteral("Server "),
              QStringLiteral("?Exception getting TCPServer socket data! : "));
}

void LogServerSocketError(int& errorCode, TErrorEvent kind, int clients, TCustomWinSocket* peer) {
    if (kind == TErrorEvent::eeAccept)
        MainLog(
            QStringLiteral("-TCP Server Socket error %1 on accept with %2 clients; new clients wait until one leaves")
                .arg(errorCode)
                .arg(clients));
    else
        MainLog(QStringLiteral("-TCP Server Socket error ") + QString::number(errorCode) +
                (peer ? QStringLiteral(" from ") + PeerText(peer) : QString()));
    // Zero marks the error as handled: TCustomWinSocket::FireError warns about a code that is
    // still set after its handler returns.
    errorCode = 0;
}

// The first tick that finds the server deaf only starts the wait; later ticks try once the period
// has passed. With a time-out of 5 and a first tick at 1000 ms, a tick at 5999 returns and one at
// 6000 makes attempt 2.
void TServerListenRetry::Tick(TServerSocket& ServSocket, bool wanted, const QString& portText, double timeoutSeconds,
                              qint64 nowMs) {
    if (!wanted || ServSocket.Active()) {
        // The next outage then starts over with a fresh count and a fresh failure message.
        FWaiting = false;
        return;
    }
    if (!FWaiting) {
        // The start that left the server deaf was the first attempt.
        FWaiting = true;
        FFailureLogged = false;
        FAttempts = 1;
        FLastTryMs = nowMs;
        return;
    }
    // At least a second apart, whatever the time-out box says.
    const double periodSeconds = qMax(timeoutSeconds, 1.0);
    if (static_cast<double>(nowMs - FLastTryMs) < periodSeconds * 1000)
        return;
    // Set before the attempt, so a failed one also waits a full period.
    FLastTryMs = nowMs;
    ++FAttempts;
    TDeferredError deferred;
    try {
        // Parsed anew at each attempt, so a corrected port takes effect without switching the
        // server off; unusable text counts as a failed attempt.
        ServSocket.Port = ParsePort(portText);
        ServSocket.SetActive(true);
        FWaiting = false;
        // Deferred, so an error from the log is not caught below and reported as a failure to
        // listen.
        deferred.Run([&] {
            MainLog(QStringLiteral("Listening on port %1 after %2 attempts").arg(ServSocket.Port).arg(FAttempts));
        });
    } catch (const std::exception& e) {
        // The flag is set before logging, so the message is not repeated even when writing it
        // fails.
        if (!std::exchange(FFailureLogged, true))
            deferred.Run([&] {
                MainLog(QStringLiteral("?TCPServer not listening on port %1, trying again every %2 seconds: ")
                            .arg(TrimText(portText), QString::number(periodSeconds, 'f', 1)) +
                        ErrorText(e));
            });
    }
    deferred.Rethrow();
}

// A steady clock does not jump when the system time is set; only differences between its readings
// mean anything.
qint64 TServerListenRetry::ClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
