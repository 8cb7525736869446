#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "NtripRequest.h"
#include "TClientSocket.h"
#include "TNtripResponseDecoder.h"
#include "TVantrelFields.h"

class QTimer;

// What starting the NTRIP link reads of the window and the settings.
struct TNtripLinkInputs {
    QString address; // the caster: host name or address, as typed
    QString port;    // as typed
    QString mountpoint;
    QString user;
    QString password;
    QString version; // "1", "2" or "2s"
    QString agentVersion;
    QString caFile; // trusted besides the system's CAs for "2s"
};

// The mountpoint as the request names it, with its leading '/'; empty when none is given.
QString NtripMountpointPath(const QString& mountpoint);

// A client link to a caster's mountpoint on a client socket: asks for the stream once connected and hands on
// only the payload of the answer, never its header, chunk framing or a sourcetable. Each connection gets a
// decoder of its own, so nothing of an earlier answer leaks into the next.
class TNtripLink {
public:
    // Payload in the order received; never empty.
    std::function<void(const QByteArray& payload)> OnPayload;
    // Once per connection attempt that ends without the link being stopped: refused or failed connection,
    // refused credentials, unknown mountpoint, another status, bad framing, or the caster closing the stream.
    std::function<void(const QString& why)> OnFailed;

    // Closes what the socket has, builds the request and opens the connection. A request that cannot be sent
    // (no mountpoint, a field that would break a line) and version 2s without TLS support are logged, and
    // nothing is opened. Either way the start is stamped, so the watchdog's time-out applies.
    void Start(TClientSocket& sock, const TNtripLinkInputs& in, TVantrelFields& fields, QTimer& fileTimer);
    // Closes the connection (what it received first goes through the decoder) and asks for an early flush.
    void Stop(TClientSocket& sock, QTimer& fileTimer);

    // The socket's events, as the window receives them.
    void Connected(TCustomWinSocket* socket);
    void Read(TClientSocket& sock, TCustomWinSocket* socket);
    void Disconnected();
    // reason: the socket's own words (a refused certificate names why); may be empty.
    void Error(int& errorCode, const QString& reason);

    // The mountpoint of the last start, with its leading '/'.
    QString Mountpoint() const { return FMountpoint; }
    // The caster accepted the request on the connection open now; payload flows.
    bool Streaming() const;

private:
    void Failed(const QString& why);

    QByteArray FRequest; // holds the credentials: never logged
    QString FMountpoint;
    QString FCaster;
    std::optional<TNtripResponseDecoder> FDecoder;
    bool FStopping = false;
    bool FReported = false; // the failure of this attempt was reported
    bool FStreamSaid = false;
};
