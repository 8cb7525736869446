/*
 * Makes throwaway certificates with the openssl tool and puts a TLS listener, run by socat, in
 * front of a plain caster. Both certificate functions leave cert.pem and key.pem in the folder,
 * the names TlsFront looks for, so either can prepare it. The order is: certificate first, then
 * the caster, then the front, and Ready() before the program connects, because the constructor
 * does not wait for socat. The folder must last as long as the front.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpSocket>

#include "E2eFixture.h"

// A certificate for "localhost" alone, made for the test, and its key, in `folder`.
inline bool MakeCertificate(const QString& folder) {
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so socat can load it unattended. The name is
    // also given as subjectAltName, where TLS clients look for it.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-keyout"),
                   folder + QStringLiteral("/key.pem"), QStringLiteral("-out"), folder + QStringLiteral("/cert.pem")});
    // A tool that is not installed or runs over a minute fails the wait; the other two checks
    // catch a crash and an error exit.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// A certificate authority (ca.pem) and, signed by it, a certificate for "localhost" and its key (cert.pem, key.pem)
// in `folder`, made for the test.
inline bool MakeCaSignedCertificate(const QString& folder) {
    const auto run = [](const QStringList& arguments) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0;
    };
    const auto path = [&](const char* name) { return folder + u'/' + QLatin1String(name); };
    // Signing a request with x509 does not copy its extensions by default, so the host name has to
    // come from this file.
    QFile extensions(path("leaf.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost\n") < 0)
        return false;
    // Closing writes out the buffered text, which openssl reads in the last step.
    extensions.close();
    // Each step needs files from the ones before: the authority, then the server's key and
    // request, then the signature over that request. The && stops at the first failure.
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=test authority"), QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                path("ca.pem")}) &&
           run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), path("key.pem"),
                QStringLiteral("-out"), path("leaf.csr")}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("leaf.csr"),
                QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), path("leaf.ext"), QStringLiteral("-out"), path("cert.pem")});
}

// socat's TLS listener in front of a plain caster, on a loopback port.
class TlsFront {
public:
    TlsFront(const QString& folder, quint16 casterPort) {
        FPort = FreeLoopbackPort();
        // Messages from socat appear on the test's own standard error, where they help to explain
        // a failed start.
        FSocat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // verify=0 stops socat from demanding a certificate of the client. fork gives each
        // connection its own child, so the listener outlives the probe in Ready(). Both paths use
        // the same %2; the folder must contain no comma, which socat reads as the start of another
        // option.
        FSocat.start(QStringLiteral(VANTREL_SOCAT),
                     {QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=%2/cert.pem,key=%2/"
                                     "key.pem")
                          .arg(FPort)
                          .arg(folder),
                      QStringLiteral("TCP:127.0.0.1:%1").arg(casterPort)});
    }
    ~TlsFront() {
        // The listener would run on without end, so it is killed, then waited for so that no
        // running process is left when FSocat is destroyed.
        FSocat.kill();
        FSocat.waitForFinished(10000);
    }
    // Listening: a probe connects (socat serves one connection, so the probe must not start a handshake).
    bool Ready() {
        // Each try uses a new socket, which closes on return without having sent a byte. The
        // result is false if socat never came up.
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
