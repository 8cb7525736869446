#pragma once

#include "NtripLink.h"
#include "TOutwardLink.h"

// The NTRIP client: asks a caster for a mountpoint's stream and takes its payload.
class TNtripClientLink : public TOutwardLink {
public:
    TNtripClientLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent = nullptr);

    QString Name() const override { return QStringLiteral("NTRIP Client"); }
    QString StartLine() const override { return QStringLiteral("Start NTRIP Client"); }
    QString StopLine() const override { return QStringLiteral("Disconnect NTRIP Client..."); }
    void Start(const TLinkSettings& settings) override;
    void Stop() override;
    QString PanelText(const TLinkSettings& settings) const override;
    // The mountpoint in use while connected, else the one the next start asks for.
    QString Mountpoint(const TLinkSettings& settings) const override;
    std::optional<std::chrono::seconds> BackoffCap(const TLinkSettings& settings) const override;

    void SockConnect(QObject* Sender, TCustomWinSocket* Socket) override;
    void SockDisconnect(QObject* Sender, TCustomWinSocket* Socket) override;
    void SockRead(QObject* Sender, TCustomWinSocket* Socket) override;
    void SockError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode) override;

private:
    TNtripLink FNtrip;
};
