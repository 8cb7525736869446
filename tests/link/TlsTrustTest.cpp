/*
 * Checks which certificate authorities the TLS connections accept and how an unusable CA file is
 * reported. Certificates are made at run time with the openssl tool, and the expected list, the
 * system's authorities followed by those of the file, is built separately with Qt and compared
 * with the result. The first test looks at the socket inside a TSourcetableQuery, the second
 * compares the error texts of the query and of a TClientSocket, and the third calls MakeTlsTrust
 * directly. No handshake is completed: the servers only listen and never answer.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "TClientSocket.h"
#include "TSourcetableQuery.h"
#include "TlsTrust.h"

namespace {

constexpr int WaitMs = 20000;

// A self-signed certificate made now by the openssl tool, as `folder`/ca.pem.
bool MakeCa(const QString& folder) {
    // The folder must already exist, as openssl does not create it. -nodes leaves the key without
    // a passphrase, so the tool does not stop to ask for one.
    QProcess openssl;
    openssl.start(QStandardPaths::findExecutable(QStringLiteral("openssl")),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=test CA"),
                   QStringLiteral("-keyout"), folder + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                   folder + QStringLiteral("/ca.pem")});
    // The exit values mean something only once the process has finished, hence the order. A
    // missing openssl tool also ends here with false, because the process never starts.
    return openssl.waitForFinished(WaitMs) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// The address matches the one the silent servers listen on, so a query gets a connection but no
// reply.
TNtripRequestInputs TlsQuery(quint16 port) {
    TNtripRequestInputs in;
    in.version = TNtripVersion::TwoTls;
    in.host = QStringLiteral("127.0.0.1");
    in.port = port;
    in.agentVersion = QStringLiteral("1.0");
    return in;
}

} // namespace

// The sourcetable query trusts what the NTRIP link trusts: the system's authorities and those of the CA file.
TEST(TlsTrust, SourcetableQueryTrustsTheSystemAuthoritiesPlusTheCaFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(MakeCa(dir.path()));
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    const QList<QSslCertificate> fileCas = QSslCertificate::fromPath(caFile);
    // Guards the comparison below: with an empty list, the round with a CA file would expect the
    // same as the round without one.
    ASSERT_EQ(fileCas.size(), 1);
    QTcpServer silent; // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    for (const QString& file : {caFile, QString()}) {
        SCOPED_TRACE(file.isEmpty() ? "no CA file" : "a CA file");
        TSourcetableQuery query;
        query.Start(TlsQuery(silent.serverPort()), file);
        // The query does not hand out its socket, but Qt finds it as a child object. It must exist
        // as soon as Start() returns, since the event loop is not run in between.
        const auto* socket = query.findChild<QSslSocket*>();
        ASSERT_NE(socket, nullptr);
        const QSslConfiguration configuration = socket->sslConfiguration();
        EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
        // The comparison of the lists includes the order, so the system's authorities must come
        // first and the file's after them.
        const QList<QSslCertificate> expected =
            QSslConfiguration::systemCaCertificates() + (file.isEmpty() ? QList<QSslCertificate>() : fileCas);
        EXPECT_EQ(configuration.caCertificates().size(), expected.size());
        EXPECT_TRUE(configuration.caCertificates() == expected);
    }
}

// A CA file that cannot serve is said in one text, naming the file, whichever asks.
TEST(TlsTrust, BadCaFileGivesTheSourcetableQueryAndTheClientSocketOneText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notPem = dir.filePath(QStringLiteral("not.pem"));
    {
        // The inner block closes the file, which writes out its buffer before anything reads it.
        QFile file(notPem);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN NOTHING-----\nabc\n");
    }
    const QString absent = dir.filePath(QStringLiteral("absent.pem"));
    const QString folder = dir.filePath(QStringLiteral("folder.pem"));
    // A path that exists but is a directory, so opening it as a file fails for another reason than
    // a missing one.
    ASSERT_TRUE(QDir().mkdir(folder));
    // Only the start is fixed, because for the unreadable files the reason follows after the
    // colon. The full texts are compared with each other further down.
    const struct {
        QString file;
        QString text; // the start of the one text
        int code;     // the client socket's error code
    } cases[] = {
        {absent, QStringLiteral("Cannot read the CA file '%1': ").arg(absent), ENOENT},
        {folder, QStringLiteral("Cannot read the CA file '%1': ").arg(folder), EACCES},
        {notPem, QStringLiteral("The CA file '%1' holds no PEM certificate").arg(notPem), EPROTO},
    };
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TSourcetableQuery query;
        QSignalSpy finished(&query, &TSourcetableQuery::Finished);
        query.Start(TlsQuery(silent.serverPort()), c.file);
        // The query may finish inside Start(), before wait() begins. wait() notices only later
        // signals, so the count is looked at first.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(WaitMs));
        EXPECT_FALSE(query.Succeeded());

        TClientSocket client;
        client.Address = QStringLiteral("127.0.0.1");
        client.Port = silent.serverPort();
        client.Tls = true;
        client.TlsCaFile = c.file;
        int failedWith = 0;
        client.OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
            // Keeps the code for the checks and sets the caller's variable to 0 in one step; the
            // non-zero copy is what ends the wait.
            failedWith = std::exchange(code, 0);
        };
        client.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return failedWith != 0; }, WaitMs));

        EXPECT_TRUE(client.LastErrorText().startsWith(c.text)) << client.LastErrorText().toStdString();
        // The whole text must match here, the reason at the end included, not just the start
        // checked above.
        EXPECT_EQ(query.ErrorText(), client.LastErrorText());
        EXPECT_EQ(failedWith, c.code);
        EXPECT_FALSE(client.Active());
    }
}

// Every certificate of the file is trusted beside every one of the system's, and the peer is always verified.
TEST(TlsTrust, ConfigurationHoldsTheSystemAuthoritiesAndEveryCertificateOfTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("a"))) && QDir().mkdir(dir.filePath(QStringLiteral("b"))));
    // Both certificates carry the subject "test CA" but have different keys, so a list that kept
    // one entry per name would come out one short.
    ASSERT_TRUE(MakeCa(dir.filePath(QStringLiteral("a"))) && MakeCa(dir.filePath(QStringLiteral("b"))));
    QByteArray both;
    for (const char* folder : {"a", "b"}) {
        QFile pem(dir.filePath(QLatin1String(folder) + QStringLiteral("/ca.pem")));
        ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
        both += pem.readAll();
    }
    const QString caFile = dir.filePath(QStringLiteral("both.pem"));
    {
        QFile file(caFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The leading line is not part of any certificate; a reader that expects the file to begin
        // with one would find none.
        file.write("text before the certificates\n" + both);
    }
    const QList<QSslCertificate> fileCas = QSslCertificate::fromData(both);
    // Confirms that the joined data really holds two certificates before it serves as the expected
    // value.
    ASSERT_EQ(fileCas.size(), 2);

    const TTlsTrust trust = MakeTlsTrust(caFile);
    EXPECT_EQ(trust.Error, QString());
    EXPECT_EQ(trust.ErrorCode, 0);
    EXPECT_EQ(trust.Configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_TRUE(trust.Configuration.caCertificates() == QSslConfiguration::systemCaCertificates() + fileCas);
    // An empty path means that no CA file is set: the list is then exactly the system's.
    EXPECT_TRUE(MakeTlsTrust(QString()).Configuration.caCertificates() == QSslConfiguration::systemCaCertificates());
}
