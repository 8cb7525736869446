#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "TClientSocket.h"
#include "TVantrelFields.h"

class QTimer;

// What starting the client link reads of the window.
struct TClientLinkInputs {
    bool isClient = true;
    QString address; // host name or dotted address, as typed
    QString port;    // as typed
};

// Parses a port text as the links do: blanks and control characters trimmed, a decimal integer.
// Throws EConvertError naming the text otherwise.
int ParsePort(const QString& text);

void StartClientLink(TClientSocket& Sock, const TClientLinkInputs& in, TVantrelFields& fields, QTimer& FileTimer);
// Closes an active connection and asks for an early flush; nothing when not connected.
void StopClientLink(TClientSocket& Sock, QTimer& FileTimer);

void TraceClientConnect(TCustomWinSocket* socket);
void TraceClientDisconnect();
// Hands all bytes available now to the receive handler, then traces "<side><count> characters.";
// a failure is logged as the failure text followed by the error.
void ReadChunk(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue,
               const QString& side, const QString& failure);
void ReadClientChunk(TCustomWinSocket* socket, const std::function<void(const QByteArray&)>& recieveToQue);
void LogClientSocketError(int& errorCode);
