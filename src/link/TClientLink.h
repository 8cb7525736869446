#pragma once

#include "TClientSocket.h"
#include "TLink.h"
#include "TVantrelFields.h"

class QTimer;

// The TCP client: connects to the peer's address and port and takes what it sends.
class TClientLink : public TLink {
public:
    // fields and fileTimer are the station's: a start is stamped on the fields, a stop asks for an early flush.
    TClientLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent = nullptr);

    QString Name() const override { return QStringLiteral("TCP Client"); }
    bool Outward() const override { return true; }
    QString StartLine() const override { return QStringLiteral("Start TCP Client"); }
    QString StopLine() const override { return QStringLiteral("Disconnect TCP Client..."); }
    void Start(const TLinkSettings& settings) override;
    void Stop() override;
    bool Active() const override { return Sock->Active(); }
    int Connections() const override { return Active() ? 1 : 0; }
    QString PanelText(const TLinkSettings& settings) const override;
    std::optional<std::chrono::seconds> BackoffCap(const TLinkSettings& settings) const override;

    // The socket's events.
    void SockConnect(QObject* Sender, TCustomWinSocket* Socket);
    void SockDisconnect(QObject* Sender, TCustomWinSocket* Socket);
    void SockRead(QObject* Sender, TCustomWinSocket* Socket);
    void SockError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

    TClientSocket* const Sock;

private:
    TVantrelFields& FFields;
    QTimer& FFileTimer;
    // The link closes the connection itself: its disconnect is no failure.
    bool FClosing = false;
};
