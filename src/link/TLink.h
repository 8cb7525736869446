#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// What starting a link reads of the station's settings, as typed; each link takes the fields it needs.
struct TLinkSettings {
    QString address;       // host name or dotted address of the peer (outward links)
    QString port;          // the peer's port, or the one to listen on
    QString listenAddress; // the server's address; empty: every IPv4 address
    QString mountpoint;
    QString user;
    QString password; // never logged
    QString version;  // NTRIP "1", "2" or "2s"
    QString caFile;   // trusted besides the system's CAs for TLS
    QString agentVersion;
    QString maxBackoff; // the MaxBackoff setting as stored; empty when not set
    QString serialDevice;
    QString serialBaud;
    QString serialFraming; // "8N1"
    QString serialFlow;    // "none", "rtscts" or "xonxoff"
    QString serialOnOpen;  // a file whose bytes are written to the port after each open; empty: none
};

// One way bytes reach the station. The station never asks which kind it holds: what differs between the
// kinds (how they start, what the panel says, what a silence means) is asked of the link.
class TLink : public QObject {
public:
    using QObject::QObject;

    // As the type list names it ("TCP Client").
    virtual QString Name() const = 0;
    // An outward link connects to its peer: a silence restarts it and its failures wait out a backoff. A link
    // that is not outward waits for its peers, and a silence in its stream is only logged.
    virtual bool Outward() const = 0;
    // The log lines of the Active box for this kind.
    virtual QString StartLine() const = 0;
    virtual QString StopLine() const = 0;

    virtual void Start(const TLinkSettings& settings) = 0;
    // What was received up to now goes out as Bytes first.
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    // Connections open now: 0 or 1 for an outward link.
    virtual int Connections() const = 0;
    // The link's line of the status panel.
    virtual QString PanelText(const TLinkSettings& settings) const = 0;
    // The caster's mountpoint where the link has one, else empty.
    virtual QString Mountpoint(const TLinkSettings&) const { return QString(); }
    // The cap on the waits after a failure; none where the watchdog's restart is left to do it.
    virtual std::optional<std::chrono::seconds> BackoffCap(const TLinkSettings&) const { return std::nullopt; }
    // One status tick while the link is meant to run (wanted) or not: a link that could not start retries here.
    virtual void Tick(const TLinkSettings&, bool /*wanted*/, double /*timeoutSeconds*/) {}

    // The link's events. Plain callbacks rather than signals: a handler's exception must reach the link's own
    // guard, and Qt's signal machinery is no place to unwind through.
    // Bytes as received, in order; may be empty (a read that found nothing still counts as a sign of life).
    // `connection` tells the link's connections apart while they are open: a server's clients send at once.
    std::function<void(const QByteArray& bytes, quintptr connection)> OnBytes;
    // A connection to or from a peer was made. An outward link's new connection ends its one before.
    std::function<void(quintptr connection)> OnConnected;
    // A server's client went; its last bytes came before.
    std::function<void(quintptr connection)> OnDisconnected;
    // An attempt or a connection ended without the link being stopped.
    std::function<void(const QString& why)> OnFailed;
    // An error that none of the link's event handlers caught (a log line that could not be written, say).
    std::function<void(const std::exception& e)> OnEscaped;

protected:
    // Runs one of the socket's events: an error it raises ends that event only, and goes to OnEscaped.
    template <typename F> void HandleEvent(F&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            if (!OnEscaped)
                throw;
            OnEscaped(e);
        }
    }
    void Received(const QByteArray& bytes, quintptr connection) {
        if (OnBytes)
            OnBytes(bytes, connection);
    }
    void Received(const QByteArray& bytes) { Received(bytes, FConnection); }
    void MadeConnection(quintptr connection) {
        if (OnConnected)
            OnConnected(connection);
    }
    // An outward link's connections are numbered.
    void MadeConnection() { MadeConnection(++FConnection); }
    void EndedConnection(quintptr connection) {
        if (OnDisconnected)
            OnDisconnected(connection);
    }
    void Lost(const QString& why) {
        if (OnFailed)
            OnFailed(why);
    }

private:
    quintptr FConnection = 0;
};
