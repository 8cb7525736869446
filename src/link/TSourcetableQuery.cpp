/*
 * Fetches a caster's sourcetable over plain TCP or TLS. Start builds the request, wires the
 * socket's signals and connects; Read feeds each arriving chunk to the decoder and collects what
 * it returns. Success, a refusal, silence and a closed connection all lead to Finish, where FDone
 * lets only the first outcome count. An object serves one query, as FDone is not reset.
 */
#include "TSourcetableQuery.h"

#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include "TlsTrust.h"
#include "uErrors.h"

TSourcetableQuery::TSourcetableQuery(QObject* parent) : QObject(parent), FSilence(new QTimer(this)) {
    FSilence->setSingleShot(true);
    FSilence->setInterval(SilenceLimitMs);
    connect(FSilence, &QTimer::timeout, this, [this] {
        // FHeard tells a caster that never answered from one that stopped midway; 20000 ms reads
        // as 20 seconds.
        Finish((FHeard ? QStringLiteral("the caster sent nothing more for %1 seconds")
                       : QStringLiteral("the caster sent nothing for %1 seconds"))
                   .arg(SilenceLimitMs / 1000));
    });
}

void TSourcetableQuery::Start(const TNtripRequestInputs& in, const QString& caFile) {
    try {
        FRequest = NtripSourcetableRequest(in);
    } catch (const std::exception& e) {
        // Put off to the event loop, so Finished is not emitted while the caller is still inside
        // Start.
        FinishLater(ErrorMessage(e));
        return;
    }
    const bool tls = in.version == TNtripVersion::TwoTls;
    FSocket = new QSslSocket(this);
    if (tls) {
        const TTlsTrust trust = MakeTlsTrust(caFile);
        if (!trust.Error.isEmpty()) {
            FinishLater(trust.Error);
            return;
        }
        FSocket->setSslConfiguration(trust.Configuration);
        FSocket->setPeerVerifyName(in.host.trimmed());
        // The errors are not ignored, and Finish aborts the socket, so a caster with a bad
        // certificate never receives the request.
        connect(FSocket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            QStringList reasons;
            for (const QSslError& error : errors)
                reasons << error.errorString();
            Finish(QStringLiteral("the caster's certificate was not accepted: ") + reasons.join(QStringLiteral("; ")));
        });
        // Waits for encrypted rather than connected: the request goes out only once the handshake
        // has succeeded.
        connect(FSocket, &QSslSocket::encrypted, this, [this] { FSocket->write(FRequest); });
    } else {
        connect(FSocket, &QSslSocket::connected, this, [this] { FSocket->write(FRequest); });
    }
    connect(FSocket, &QSslSocket::readyRead, this, [this] { Read(); });
    connect(FSocket, &QSslSocket::disconnected, this, [this] { PeerClosed(); });
    connect(FSocket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // Over TLS the caster's close_notify comes as this error alone, with no disconnect after it.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            PeerClosed();
            return;
        }
        // Bytes that came before the error may complete the table. Read then finishes with
        // success, and the Finish below does nothing.
        Read();
        Finish(FSocket->errorString());
    });
    FSilence->start();
    // Qt looks names up without blocking, IPv6 addresses included.
    if (tls)
        FSocket->connectToHostEncrypted(in.host.trimmed(), static_cast<quint16>(in.port));
    else
        FSocket->connectToHost(in.host.trimmed(), static_cast<quint16>(in.port));
}

void TSourcetableQuery::Read() {
    if (FDone)
        return;
    const QByteArray bytes = FSocket->readAll();
    if (bytes.isEmpty())
        return;
    FHeard = true;
    // Restarted by every chunk, so the limit measures silence and a long table may take longer
    // than 20 seconds in all.
    FSilence->start();
    FTable += FDecoder.Feed(bytes);
    if (FDecoder.State() == TNtripResponseDecoder::TState::Failed)
        Finish(FDecoder.FailureText());
    else if (FDecoder.State() == TNtripResponseDecoder::TState::Ended)
        Finish(QString());
}

void TSourcetableQuery::PeerClosed() {
    Read();
    if (FDone)
        return;
    // The close itself may mark the end of the answer; the decoder decides whether it was whole or
    // cut short.
    FTable += FDecoder.PeerClosed();
    Finish(FDecoder.State() == TNtripResponseDecoder::TState::Ended ? QString() : FDecoder.FailureText());
}

void TSourcetableQuery::FinishLater(const QString& error) {
    QTimer::singleShot(0, this, [this, error] { Finish(error); });
}

void TSourcetableQuery::Finish(const QString& error) {
    if (FDone)
        return;
    FDone = true;
    FError = error;
    if (!FError.isEmpty())
        FTable.clear(); // a table cut short is not the caster's table
    FSilence->stop();
    if (FSocket) {
        // Disconnected before the abort, so the signals it raises do not come back into this
        // object.
        FSocket->disconnect(this);
        FSocket->abort();
    }
    Q_EMIT Finished();
}
