#pragma once

#include "TClientSocket.h"
#include "TLink.h"
#include "TVantrelFields.h"

class QTimer;

// A link that connects out on a client socket of its own; its kinds differ in what they do with the socket's
// events.
class TOutwardLink : public TLink {
public:
    // fields and fileTimer are the station's: a start is stamped on the fields, a stop asks for an early flush.
    TOutwardLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent = nullptr);
    ~TOutwardLink() override;

    bool Outward() const override { return true; }
    bool Active() const override { return Sock->Active(); }
    int Connections() const override { return Active() ? 1 : 0; }

    // The socket's events.
    virtual void SockConnect(QObject* Sender, TCustomWinSocket* Socket) = 0;
    virtual void SockDisconnect(QObject* Sender, TCustomWinSocket* Socket) = 0;
    virtual void SockRead(QObject* Sender, TCustomWinSocket* Socket) = 0;
    virtual void SockError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode) = 0;

    TClientSocket* const Sock;

protected:
    TVantrelFields& FFields;
    QTimer& FFileTimer;
};
