#pragma once

#include <QProcess>
#include <QString>
#include <QTcpSocket>

#include "E2eFixture.h"

// A certificate for "localhost" alone, made for the test, and its key, in `folder`.
inline bool MakeCertificate(const QString& folder) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-keyout"),
                   folder + QStringLiteral("/key.pem"), QStringLiteral("-out"), folder + QStringLiteral("/cert.pem")});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// socat's TLS listener in front of a plain caster, on a loopback port.
class TlsFront {
public:
    TlsFront(const QString& folder, quint16 casterPort) {
        FPort = FreeLoopbackPort();
        FSocat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FSocat.start(QStringLiteral(VANTREL_SOCAT),
                     {QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=%2/cert.pem,key=%2/"
                                     "key.pem")
                          .arg(FPort)
                          .arg(folder),
                      QStringLiteral("TCP:127.0.0.1:%1").arg(casterPort)});
    }
    ~TlsFront() {
        FSocat.kill();
        FSocat.waitForFinished(10000);
    }
    // Listening: a probe connects (socat serves one connection, so the probe must not start a handshake).
    bool Ready() {
        return WaitUntil([this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, FPort);
            return probe.waitForConnected(200);
        });
    }
    quint16 Port() const { return FPort; }

private:
    QProcess FSocat;
    quint16 FPort = 0;
};
