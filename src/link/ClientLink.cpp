#include "ClientLink.h"

#include <QTimer>

#include "CaptureFlow.h"
#include "ResolveHost.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

int ParsePort(const QString& text) {
    bool ok = false;
    const QString trimmed = TrimText(text);
    const int port = trimmed.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'") + trimmed + QStringLiteral("' is not a valid integer value"));
    return port;
}

void StartClientLink(TClientSocket& Sock, const TClientLinkInputs& in, TVantrelFields& fields, QTimer& FileTimer) {
    // A log line that fails (an unwritable log file) stops no step of the start: its error is raised after them,
    // or the watchdog's restart would never reconnect.
    TDeferredError deferred;
    if (!in.isClient) {
        deferred.Run([] { MainLog(QStringLiteral("Start(client)Sock entered, but Server mode?!")); });
        deferred.Run([&] { StopClientLink(Sock, FileTimer); });
        deferred.Rethrow();
        return;
    }
    deferred.Run([] { XLog(QStringLiteral("TCPClient.StartSock entered")); });
    StatusNote(QStringLiteral("TCPClient.StartSock entered"));
    try {
        if (Sock.Active())
            Sock.Close();
        if (Sock.Active()) {
            deferred.Run(
                [] { MainLog(QStringLiteral("?TCPClient.StartSock: 5 unable to close socket before starting?")); });
        } else {
            deferred.Run([] { XLog(QStringLiteral("TCPClient.StartSock: 2 set socket address and port")); });
            Sock.Address = ResolveHost(TrimText(in.address), deferred);
            Sock.Port = ParsePort(in.port);
            deferred.Run([] { XLog(QStringLiteral("TCPClient.StartSock: 3 open socket")); });
            bool opened = true;
            try {
                Sock.Open();
            } catch (const std::exception& e) {
                opened = false;
                deferred.Run([&] {
                    MainLog(QStringLiteral("?TCPClient.StartSock: 4 exception opening socket: ") + ErrorText(e));
                });
            }
            if (opened)
                deferred.Run([&] {
                    MainLog(QStringLiteral("TCPClient.Connect to ") + Sock.Address + QStringLiteral(" on port ") +
                            QString::number(Sock.Port));
                });
            // The start is stamped even when a log line fails, or the watchdog would restart it at once.
            StampLastMessage(fields);
            StampSocketStart(fields);
        }
    } catch (const std::exception& e) {
        deferred.Run([&] {
            MainLog(QStringLiteral("?TCPClient.StartSock: 6 general exception opening socket: ") + ErrorText(e));
        });
    }
    StatusNote(QStringLiteral("TCPClient.StartSock exited."));
    deferred.Rethrow();
}

void StopClientLink(TClientSocket& Sock, QTimer& FileTimer) {
    if (!Sock.Active()) {
        // A pending attempt would otherwise connect later and capture while the link is meant to be off.
        Sock.Close();
        return;
    }
    TDeferredError deferred; // the early flush is asked for even when the trace line fails
    try {
        Sock.Close();
        deferred.Run([] { XLog(QStringLiteral("TCPClient.Socket closed.")); });
        RestartTimer(FileTimer, UrgentFlushMs);
    } catch (const std::exception& e) {
        deferred.Run(
            [&] { MainLog(QStringLiteral("?TCPClient.StartSock: 4 exception stoping socket: ") + ErrorText(e)); });
    }
    deferred.Rethrow();
}

void TraceClientConnect(TCustomWinSocket* socket) {
    if (!ExtendedLogging() || !socket)
        return;
    // An IPv6 address is bracketed, so its own colons do not run into the port's.
    const QString address = socket->RemoteAddress();
    XLog(QStringLiteral("-TCPClient Socket connects to ") + (address.contains(u':') ? u'[' + address + u']' : address) +
         QStringLiteral(":") + QString::number(socket->RemotePort()));
}

void TraceClientDisconnect() {
    if (ExtendedLogging())
        XLog(QStringLiteral("-Socket disconnects"));
}

void ReadChunk(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue,
               const QString& side, const QString& failure) {
    try {
        const QByteArray bytes = socket ? socket->ReceiveText() : QByteArray();
        recieveToQue(bytes);
        if (ExtendedLogging()) // every chunk passes here: compose the trace only when it is shown
            XLog(side + QString::number(bytes.size()) + QStringLiteral(" characters."));
    } catch (const std::exception& e) {
        MainLog(failure + ErrorText(e));
    }
}

void ReadClientChunk(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue) {
    ReadChunk(socket, recieveToQue, QStringLiteral("Client "),
              QStringLiteral("?Exception getting TCPClient socket data! : "));
}

void LogClientSocketError(int& errorCode) {
    MainLog(QStringLiteral("-TCP Client Socket error ") + QString::number(errorCode));
    errorCode = 0;
}
