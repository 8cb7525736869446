/*
 * Runs a TClientSocket against a real TLS server on the loopback interface and checks its events,
 * the bytes it receives and its error text. A Source writes one payload in the clear to each
 * connection, a socat process wraps that in TLS, and the client under test reads it. The pieces
 * must come up in order: certificate, source, front, because socat is started with the
 * certificate's paths and the source's port. The source lives in the test's own process, so a test
 * has to wait through the event loop, not by sleeping, or no payload would flow. The openssl and
 * socat programs and /proc/net/tcp must be available.
 */
#include "TClientSocket.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "support/LoopbackPeers.h"
#include "support/Pattern.h"

namespace {

// An upper bound for each wait, not a delay: a wait ends as soon as its condition holds.
constexpr int WaitMs = 20000;

// A key and a self-signed certificate for `name` (and 127.0.0.1), made now by the openssl tool.
bool MakeCertificate(const QString& folder, const QString& stem, const QString& name) {
    QProcess openssl;
    // The key stays unencrypted (-nodes), so it can be loaded without a passphrase prompt. The IP
    // entry beside the DNS name lets the certificate also match a client that checks the bare
    // address.
    openssl.start(QStandardPaths::findExecutable(QStringLiteral("openssl")),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:%1,IP:127.0.0.1").arg(name),
                   QStringLiteral("-keyout"), folder + u'/' + stem + QStringLiteral(".key"), QStringLiteral("-out"),
                   folder + u'/' + stem + QStringLiteral(".pem")});
    // A missing program or a timeout makes waitForFinished false; a crash or a refused option
    // still counts as finished, hence the two further checks.
    return openssl.waitForFinished(WaitMs) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// A listening socket on 127.0.0.1:port shows in the kernel's table; connecting to find out would be served.
bool Listening(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        // Collapsing the padding makes the columns addressable: 1 is the local address, 3 the
        // state, where 0A means listening. The state check keeps established connections on the
        // same port from matching, and the size check skips the empty last line.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// Sends the payload to every connection and closes it, like a station that has said all it had.
struct Source {
    explicit Source(const QByteArray& payload) {
        QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this, payload] {
            while (Server.hasPendingConnections()) {
                QTcpSocket* socket = Server.nextPendingConnection();
                socket->write(payload);
                // Closes only after the queued payload has been written out, so the peer gets all
                // of it before the end of the stream.
                socket->disconnectFromHost();
            }
        });
        Server.listen(QHostAddress::LocalHost, 0);
    }
    QTcpServer Server;
};

// socat's TLS server on 127.0.0.1 with the certificate `stem`, relaying the source.
struct TlsFront {
    TlsFront(const QString& folder, const QString& stem, quint16 sourcePort) {
        // The port is picked before socat binds it, so another process can take it in between;
        // each further try uses a fresh number.
        for (int tries = 0; tries < 5 && !Port; ++tries) {
            const quint16 port = FreePort();
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // With fork, socat keeps listening after a connection, so one front serves a whole
            // table of cases. The port is filled in first, then folder and stem in one pass, so a
            // percent sign in the folder's path is not taken for a marker.
            process->start(QStandardPaths::findExecutable(QStringLiteral("socat")),
                           {QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=%2/%3.pem,"
                                           "key=%2/%3.key")
                                .arg(port)
                                .arg(folder, stem),
                            QStringLiteral("TCP:127.0.0.1:%1").arg(sourcePort)});
            // The wait also ends when socat exits, for example because its port was taken; the
            // last check tells that from success and leads to the next try.
            if (process->waitForStarted(WaitMs) &&
                QTest::qWaitFor([&] { return Listening(port) || process->state() != QProcess::Running; }, WaitMs) &&
                process->state() == QProcess::Running) {
                Port = port;
                Process = std::move(process);
            }
        }
    }
    ~TlsFront() {
        if (Process) {
            Process->kill();
            Process->waitForFinished(WaitMs);
        }
    }
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;
    std::unique_ptr<QProcess> Process;
    // Stays 0 when no try succeeded, which is what a test checks before it goes on.
    quint16 Port = 0;
};

struct Outcome {
    QStringList Events;
    QByteArray Received;
    int Code = 0;
};

// Sets the handlers before Open so that no event is missed, then waits for the first disconnect or
// error. A timeout is not reported here: the event list then lacks its last entry and the caller's
// comparison fails.
Outcome OpenAndWait(TClientSocket& client) {
    Outcome outcome;
    client.OnConnect = [&](QObject*, TCustomWinSocket*) { outcome.Events << QStringLiteral("connect"); };
    client.OnRead = [&](QObject*, TCustomWinSocket* socket) { outcome.Received += socket->ReceiveText(); };
    client.OnDisconnect = [&](QObject*, TCustomWinSocket*) { outcome.Events << QStringLiteral("disconnect"); };
    client.OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
        outcome.Events << QStringLiteral("error");
        // The code arrives by reference, so it is saved in the same step that zeroes it.
        outcome.Code = std::exchange(code, 0);
    };
    client.Open();
    (void)QTest::qWaitFor(
        [&] {
            return outcome.Events.contains(QStringLiteral("disconnect")) ||
                   outcome.Events.contains(QStringLiteral("error"));
        },
        WaitMs);
    return outcome;
}

TEST(ClientSocketTls, VerifiedServerDeliversEveryByteAndAnyDoubtEndsTheAttemptWithItsReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(MakeCertificate(dir.path(), QStringLiteral("caster"), QStringLiteral("localhost")));
    // Has the same name as the first certificate but another key, so a refusal can come from trust
    // alone and not from the name.
    ASSERT_TRUE(MakeCertificate(dir.path(), QStringLiteral("stranger"), QStringLiteral("localhost")));
    const QString notPem = dir.filePath(QStringLiteral("not.pem"));
    {
        QFile file(notPem);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN NOTHING-----\nabc\n");
    }
    const QByteArray payload = Pattern(1 << 20, 11);
    Source source(payload);
    ASSERT_TRUE(source.Server.isListening());
    TlsFront front(dir.path(), QStringLiteral("caster"), source.Server.serverPort());
    ASSERT_NE(front.Port, 0) << "socat did not start";

    const QString casterCa = dir.filePath(QStringLiteral("caster.pem"));
    // A row spells out just what differs from the defaults; code is not looked at when reason is
    // empty.
    struct Case {
        const char* name;
        QString caFile;
        QString peerName;
        bool tlsServer = true;
        QString reason{}; // empty: the payload arrives whole
        int code = EPROTO;
    };
    const std::vector<Case> cases = {
        {"trusted through the CA file", casterCa, QStringLiteral("localhost")},
        {"trusted, name taken from the address", casterCa, QString()},
        {"system CAs alone", QString(), QStringLiteral("localhost"), true, QStringLiteral("self-signed")},
        {"CA file of another server", dir.filePath(QStringLiteral("stranger.pem")), QStringLiteral("localhost"), true,
         QStringLiteral("self-signed")},
        {"trusted certificate of another name", casterCa, QStringLiteral("caster.example"), true,
         QStringLiteral("host name did not match")},
        {"missing CA file", dir.filePath(QStringLiteral("absent.pem")), QStringLiteral("localhost"), true,
         QStringLiteral("Cannot read the CA file"), ENOENT},
        {"CA file without a certificate", notPem, QStringLiteral("localhost"), true,
         QStringLiteral("holds no PEM certificate")},
        {"server that does not speak TLS", casterCa, QStringLiteral("localhost"), false,
         QStringLiteral("TLS handshake with 127.0.0.1 failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClientSocket client;
        client.Address = QStringLiteral("127.0.0.1");
        // Without TLS the client talks straight to the source, whose payload bytes arrive where a
        // handshake is due.
        client.Port = c.tlsServer ? front.Port : source.Server.serverPort();
        client.Tls = true;
        client.TlsCaFile = c.caFile;
        client.TlsPeerName = c.peerName;
        const Outcome outcome = OpenAndWait(client);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(outcome.Events, (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
            EXPECT_EQ(outcome.Received.size(), payload.size());
            // Compared as a bool, so a mismatch does not print two megabyte-sized arrays.
            EXPECT_TRUE(outcome.Received == payload);
            EXPECT_EQ(client.LastErrorText(), QString());
        } else {
            // The whole list is compared: a refused server must cause neither a connect before the
            // error nor a disconnect after it.
            EXPECT_EQ(outcome.Events, QStringList{QStringLiteral("error")});
            EXPECT_EQ(outcome.Code, c.code);
            EXPECT_TRUE(outcome.Received.isEmpty());
            EXPECT_TRUE(client.LastErrorText().contains(c.reason)) << client.LastErrorText().toStdString();
            EXPECT_FALSE(client.Active());
        }
    }
}

} // namespace

namespace {

// A handler that falls behind must not make this process hold the whole stream: the decrypted bytes stay within
// the read buffer and TCP holds the sender back. A close then hands over, in order, what was decrypted.
TEST(ClientSocketTls, ReaderThatFallsBehindHoldsTheSenderBackAndCloseHandsOverWhatWasDecrypted) {
    constexpr qint64 ReadBuffer = 256 * 1024;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(MakeCertificate(dir.path(), QStringLiteral("caster"), QStringLiteral("localhost")));
    // 16 MiB is 64 times the read buffer, enough to tell a sender that is held back from a stream
    // taken in whole.
    const QByteArray payload = Pattern(16 << 20, 12);
    Source source(payload);
    ASSERT_TRUE(source.Server.isListening());
    TlsFront front(dir.path(), QStringLiteral("caster"), source.Server.serverPort());
    ASSERT_NE(front.Port, 0) << "socat did not start";

    TClientSocket client;
    client.Address = QStringLiteral("127.0.0.1");
    client.Port = front.Port;
    client.Tls = true;
    client.TlsCaFile = dir.filePath(QStringLiteral("caster.pem"));
    client.TlsPeerName = QStringLiteral("localhost");
    bool draining = false;
    QByteArray received;
    client.OnRead = [&](QObject*, TCustomWinSocket* socket) {
        if (draining)
            received += socket->ReceiveText();
    };
    client.OnError = [](QObject*, TCustomWinSocket*, TErrorEvent, int& code) { code = 0; };
    client.Open();
    const auto held = [&] { return client.Socket() ? client.Socket()->Unread() : 0; };
    // Qt decrypts what its inner socket has read (a read buffer more) before it looks at the bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held() >= ReadBuffer; }, WaitMs)) << held();
    // This wait is meant to run out: for a full second the unread bytes must not pass 3 * 262144 =
    // 786432.
    EXPECT_FALSE(QTest::qWaitFor([&] { return held() > 3 * ReadBuffer; }, 1000)) << held();
    const qint64 decrypted = held();

    // Must come before Close, which delivers the remaining bytes through OnRead; no event loop
    // runs afterwards to bring them later.
    draining = true;
    client.Close();
    EXPECT_GE(received.size(), decrypted);
    EXPECT_LT(received.size(), payload.size());
    // What was handed over must be an unbroken start of the payload, with no gap and nothing out
    // of order.
    EXPECT_TRUE(received == payload.left(received.size()));
}

} // namespace
