#pragma once

#include "ServerLink.h"
#include "TLink.h"
#include "TServerSocket.h"
#include "TVantrelFields.h"

// The TCP server: listens on its port and takes what any number of senders send.
class TServerLink : public TLink {
public:
    explicit TServerLink(TVantrelFields& fields, QObject* parent = nullptr);

    QString Name() const override { return QStringLiteral("TCP Server"); }
    bool Outward() const override { return false; }
    QString StartLine() const override { return QStringLiteral("Starting TCP Server"); }
    QString StopLine() const override { return QStringLiteral("Stoping TCP Server"); }
    void Start(const TLinkSettings& settings) override;
    void Stop() override;
    bool Active() const override { return ServSocket->Active(); }
    int Connections() const override { return ServSocket->ActiveConnections(); }
    QString PanelText(const TLinkSettings& settings) const override;
    // A server whose port was taken keeps trying to listen while it is meant to run.
    void Tick(const TLinkSettings& settings, bool wanted, double timeoutSeconds) override;

    // The socket's events.
    void ServSocketClientConnect(QObject* Sender, TCustomWinSocket* Socket);
    void ServSocketClientDisconnect(QObject* Sender, TCustomWinSocket* Socket);
    void ServSocketClientRead(QObject* Sender, TCustomWinSocket* Socket);
    void ServSocketClientError(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

    TServerSocket* const ServSocket;

private:
    TVantrelFields& FFields;
    TServerListenRetry FListenRetry;
};
