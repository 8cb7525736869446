#include "ServerLink.h"

#include "ClientLink.h"
#include "uErrors.h"
#include "uGenericLogger.h"

void ServerActiveClick(TServerSocket& ServSocket, bool checked, const QString& portText) {
    // The server starts or stops even when the log file cannot take the line; that failure is raised after.
    TDeferredError deferred;
    deferred.Run([&] { MainLog(checked ? QStringLiteral("Starting TCP Server") : QStringLiteral("Stoping TCP Server")); });
    try {
        if (checked)
            ServSocket.Port = ParsePort(portText);
        ServSocket.SetActive(checked);
    } catch (const std::exception& e) {
        deferred.Run([&] { MainLog(QStringLiteral("?TCPServer.opening/closing socket: ") + ErrorText(e)); });
    }
    deferred.Rethrow();
}

QString ServerConnectMessage(TCustomWinSocket* s) {
    return QStringLiteral("TCPServer connects:\r\n  Local host: '") + s->LocalHost() + QStringLiteral("', address: ") +
           s->LocalAddress() + QStringLiteral(", port: ") + QString::number(s->LocalPort()) +
           QStringLiteral("\r\n  Remote client: '") + s->RemoteHost() + QStringLiteral("', address: ") +
           s->RemoteAddress() + QStringLiteral(", port: ") + QString::number(s->RemotePort());
}

QString ServerDisconnectMessage(TCustomWinSocket* s) {
    return QStringLiteral("Client disconnects from server socket.\r\nLocal host: '") + s->LocalHost() +
           QStringLiteral("', address: ") + s->LocalAddress() + QStringLiteral(", port: ") +
           QString::number(s->LocalPort()) + QStringLiteral("\r\nRemote host: '") + s->RemoteHost() +
           QStringLiteral("', address: ") + s->RemoteAddress() + QStringLiteral(", port: ") +
           QString::number(s->RemotePort()) + QStringLiteral("\r\n--");
}

void ServSocketClientConnect(TCustomWinSocket* socket, TVantrelFields& fields) {
    TDeferredError deferred; // a connection counts as a sign of life even when its line cannot be logged
    deferred.Run([&] { MainLog(ServerConnectMessage(socket)); });
    StampLastMessage(fields);
    StampSocketStart(fields);
    deferred.Rethrow();
}

void ServSocketClientDisconnect(TCustomWinSocket* socket) {
    MainLog(ServerDisconnectMessage(socket));
}

void ServSocketClientRead(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue) {
    ReadChunk(socket, recieveToQue, QStringLiteral("Server "),
              QStringLiteral("?Exception getting TCPServer socket data! : "));
}

void ServSocketClientError(int& errorCode) {
    MainLog(QStringLiteral("-TCP Server Socket error ") + QString::number(errorCode));
    errorCode = 0;
}
