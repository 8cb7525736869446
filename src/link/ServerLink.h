#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "TServerSocket.h"
#include "TVantrelFields.h"

// The server half of the Active box: listen on the port when checked, stop when clear.
void ServerActiveClick(TServerSocket& ServSocket, bool checked, const QString& portText);

QString ServerConnectMessage(TCustomWinSocket* socket);
QString ServerDisconnectMessage(TCustomWinSocket* socket);

void ServSocketClientConnect(TCustomWinSocket* socket, TVantrelFields& fields);
void ServSocketClientDisconnect(TCustomWinSocket* socket);
void ServSocketClientRead(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue);
void ServSocketClientError(int& errorCode);
