#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

#include "TServerSocket.h"
#include "TVantrelFields.h"

// How long a client's connect message waits for the resolver to name the client.
constexpr int RemoteHostTimeoutMs = 5000;

// Empty when the text can be the server's listen address (empty too: every IPv4 address), else what one looks like.
QString CheckListenAddress(const QString& text);

// The server half of the Active box: listen on the port when checked, stop when clear.
void SwitchServerLink(TServerSocket& ServSocket, bool checked, const QString& portText);

// "client <address>, port <port>"
QString PeerText(TCustomWinSocket* socket);
QString ServerConnectMessage(TCustomWinSocket* socket);
QString ServerDisconnectMessage(TCustomWinSocket* socket);

// Stamps the connection as a sign of life at once; its message is logged once the resolver has named the client,
// or with an empty name when it gives no answer within lookupTimeoutMs. Capture of the client does not wait.
void NoteServerClientConnect(TCustomWinSocket* socket, TVantrelFields& fields,
                             int lookupTimeoutMs = RemoteHostTimeoutMs);
// A client that leaves before it was named has its connect message logged first.
void NoteServerClientDisconnect(TCustomWinSocket* socket);
void ReadServerChunk(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue);
// clients: the server's open connections, named when accepting failed. peer: the connection that failed, named
// after the code ("from client 127.0.0.1, port 40000"), when known.
void LogServerSocketError(int& errorCode, TErrorEvent kind, int clients, TCustomWinSocket* peer = nullptr);

// A server that is to run but does not listen (its port was taken at the start, say) tries again once per
// time-out; the first failed retry and the success are logged, once each.
class TServerListenRetry {
public:
    // One status tick. wanted: the Active box is checked in server mode. nowMs: a monotonic clock (ClockMs).
    void Tick(TServerSocket& ServSocket, bool wanted, const QString& portText, double timeoutSeconds, qint64 nowMs);
    static qint64 ClockMs();

private:
    bool FWaiting = false;
    bool FFailureLogged = false;
    int FAttempts = 0;
    qint64 FLastTryMs = 0;
};
