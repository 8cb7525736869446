#pragma once

#include "NtripLink.h"
#include "TClientSocket.h"
#include "TLink.h"
#include "TVantrelFields.h"

class QTimer;

// The NTRIP client: asks a caster for a mountpoint's stream and takes its payload.
class TNtripClientLink : public TLink {
public:
    // fields and fileTimer are the station's: a start is stamped on the fields, a stop asks for an early flush.
    TNtripClientLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent = nullptr);

    QString Name() const override { return QStringLiteral("NTRIP Client"); }
    bool Outward() const override { return true; }
    QString StartLine() const override { return QStringLiteral("Start NTRIP Client"); }
    QString StopLine() const override { return QStringLiteral("Disconnect NTRIP Client..."); }
    void Start(const TLinkSettings& settings) override;
    void Stop() override;
    bool Active() const override { return Sock->Active(); }
    int Connections() const override { return Active() ? 1 : 0; }
    QString PanelText(const TLinkSettings& settings) const override;
    // The mountpoint in use while connected, else the one the next start asks for.
    QString Mountpoint(const TLinkSettings& settings) const override;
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
    TNtripLink FNtrip;
};
