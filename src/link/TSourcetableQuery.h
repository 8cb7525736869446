#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "NtripRequest.h"
#include "TNtripResponseDecoder.h"

class QSslSocket;
class QTimer;

// Asks a caster for its sourcetable and gathers the table as sent, without its HTTP or chunk framing. Finished is
// emitted once, from the event loop: with the whole table, or with what went wrong.
class TSourcetableQuery : public QObject {
    Q_OBJECT
public:
    // A caster that sends nothing for this long is given up.
    static constexpr int SilenceLimitMs = 20000;

    explicit TSourcetableQuery(QObject* parent = nullptr);

    // Connects and sends the request; over TLS (version "2s") the caster's certificate must verify against the
    // system's authorities plus those in caFile, for the host name asked for. A request that cannot be built ends
    // the query at once (from the event loop).
    void Start(const TNtripRequestInputs& in, const QString& caFile = QString());

    bool Succeeded() const { return FDone && FError.isEmpty(); }
    QByteArray Table() const { return FTable; }
    // Why the query failed, for the user; never holds the password.
    QString ErrorText() const { return FError; }

Q_SIGNALS:
    void Finished();

private:
    void Read();
    void PeerClosed();
    void Finish(const QString& error);
    void FinishLater(const QString& error);

    QSslSocket* FSocket = nullptr;
    QTimer* FSilence;
    TNtripResponseDecoder FDecoder{TNtripResponseDecoder::TWanted::Sourcetable};
    QByteArray FRequest;
    QByteArray FTable;
    QString FError;
    bool FHeard = false; // a byte of the answer arrived
    bool FDone = false;
};
