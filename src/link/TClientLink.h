#pragma once

#include "TOutwardLink.h"

// The TCP client: connects to the peer's address and port and takes what it sends.
class TClientLink : public TOutwardLink {
public:
    TClientLink(TVantrelFields& fields, QTimer& fileTimer, QObject* parent = nullptr);

    QString Name() const override { return QStringLiteral("TCP Client"); }
    QString StartLine() const override { return QStringLiteral("Start TCP Client"); }
    QString StopLine() const override { return QStringLiteral("Disconnect TCP Client..."); }
    void Start(const TLinkSettings& settings) override;
    void Stop() override;
    QString PanelText(const TLinkSettings& settings) const override;
    std::optional<std::chrono::seconds> BackoffCap(const TLinkSettings& settings) const override;

    void SockConnect(QObject* Sender, TCustomWinSocket* Socket) override;
    void SockDisconnect(QObject* Sender, TCustomWinSocket* Socket) override;
    void SockRead(QObject* Sender, TCustomWinSocket* Socket) override;
    void SockError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode) override;

private:
    // The link closes the connection itself: its disconnect is no failure.
    bool FClosing = false;
};
