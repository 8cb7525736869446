/*
 * Runs the program with --sourcetable against small casters inside the test process, then checks
 * its exit code, its two output streams and the request it sent. A typical case gives a canned
 * answer to a TinyCaster on a free port, starts the program with that port, waits for its end and
 * compares. The casters have no thread of their own: they accept and answer only while a wait lets
 * Qt handle events, so a caster must exist before the program starts and outlive its run. In the
 * TLS cases a TlsFront stands between the two and hands the caster the decrypted bytes.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "E2eFixture.h"
#include "TlsFront.h"

namespace {
// A sourcetable with the odd bytes a caster may send: blank fields, a tab, a non-ASCII name, no line end at its end.
const QByteArray Table =
    "CAS;caster.example;2101;Demo;Op;0;DEU;50.1;8.7;0.0.0.0;0;http://x\r\n"
    "NET;DEMO;Op;B;N;;;;\r\n"
    "STR;MNT1;B\xc3\xa4sel;RTCM 3.2;1004(1),1005(10);2;GPS+GLO;DEMO;CHE;47.5;7.6;0;0;sNTRIP;none;B;"
    "N;9600;\tx\r\n"
    "STR;MNT2;;RTCM 3;;0;;;;0;0;0;0;;none;N;N;0;\r\n"
    "ENDSOURCETABLE";

// A caster of the test's own: takes one request, answers with `answer` written in pieces, then closes.
class TinyCaster {
public:
    // Listening starts here, on a port the system picks, so Port() can be used right after
    // construction. A failed listen throws nothing; Port() then returns 0. The handlers keep
    // `this`, so the object must stay where it is while connections can arrive.
    explicit TinyCaster(QByteArray answer, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : FAnswer(std::move(answer)) {
        FServer.listen(address, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
                // The socket is still emitting when this runs, so its deletion is put off to the
                // event loop.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return FServer.serverPort(); }
    QByteArray Request() const { return FRequest; }

private:
    void Serve(QTcpSocket* socket) {
        // A request may come in several reads, so the bytes are gathered until the blank line that
        // ends its header. They stay in FRequest for the test to inspect. FAnswered covers the
        // whole caster, not one socket: a second connection would get no answer.
        FRequest += socket->readAll();
        if (!FRequest.contains("\r\n\r\n") || FAnswered)
            return;
        FAnswered = true;
        // Odd piece sizes, so the header and the framing are split across the program's reads.
        for (qsizetype at = 0, piece = 1; at < FAnswer.size(); at += piece, piece = piece * 3 + 1) {
            // The pieces are 1, 4, 13, 40, 121... bytes long and start at 0, 1, 5, 18, 58...;
            // mid() shortens the last one to what is left.
            socket->write(FAnswer.mid(at, piece));
            // Without the flush Qt would gather the pieces in its own buffer and could send them
            // as one.
            socket->flush();
        }
        // This closes only after the pending bytes are written. The close also marks the end of an
        // answer that states no length.
        socket->disconnectFromHost();
    }

    QTcpServer FServer;
    QByteArray FAnswer;
    QByteArray FRequest;
    bool FAnswered = false;
};

// Encodes `body` in HTTP chunks of growing size: 7 bytes from 0, 36 from 7, 65 from 43, and so on,
// the last cut to the rest. Sizes are written in hexadecimal, so 36 becomes "24". Each size line
// carries an extension, which a reader has to skip.
QByteArray Chunked(const QByteArray& body) {
    QByteArray out;
    for (qsizetype at = 0, size = 7; at < body.size(); at += size, size += 29) {
        const QByteArray chunk = body.mid(at, size);
        out += QByteArray::number(chunk.size(), 16) + ";piece=1\r\n" + chunk + "\r\n";
    }
    // The chunk of size zero ends the body. The trailer field after it belongs to the framing and
    // must not show up in the printed table.
    return out + "0\r\nX-End: 1\r\n\r\n";
}

class Sourcetable : public E2e {
protected:
    // Runs the query against `port` and waits for the program to end by itself.
    void Query(quint16 port, const QStringList& more = {}) {
        // `more` goes last, so a test can repeat -h or -p after the valid values given here.
        ASSERT_TRUE(
            vantrel.Start(QStringList{QStringLiteral("--sourcetable"), QStringLiteral("-h"),
                                      QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)} +
                              more,
                          false));
        // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
        // to its own checks.
        ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
        ASSERT_TRUE(vantrel.ExitedNormally()) << Describe();
    }

    // Nothing else ran: no settings and no log written.
    void ExpectNothingStarted() {
        EXPECT_FALSE(QFileInfo::exists(vantrel.SettingsPath())) << Describe();
        // The search is case-sensitive and covers standard output only, so the "vantrel: " that
        // opens an error message does not count.
        EXPECT_FALSE(vantrel.Stdout().contains(QStringLiteral("Vantrel"))) << Describe();
    }
};
} // namespace

TEST_F(Sourcetable, PrintsTheTableExactlyAsSentAndExits) {
    struct Case {
        const char* name;
        QStringList options;
        QByteArray answer;
        QByteArray requestLine;
    };
    // The same table comes under three framings: ended by the close, in chunks, and with a length.
    // The expected output is the bare table each time, without header, chunk sizes or trailer. The
    // row with no options also fixes the default, an HTTP/1.1 request.
    const Case cases[] = {
        {"version 1",
         {QStringLiteral("--ntrip-version"), QStringLiteral("1")},
         "SOURCETABLE 200 OK\r\nServer: T/1.0\r\nContent-Type: text/plain\r\n\r\n" + Table,
         "GET / HTTP/1.0\r\n"},
        {"version 2, chunked",
         {},
         "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             Chunked(Table),
         "GET / HTTP/1.1\r\n"},
        {"version 2, with a length",
         {QStringLiteral("--ntrip-version"), QStringLiteral("2")},
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: " + QByteArray::number(Table.size()) +
             "\r\n\r\n" + Table,
         "GET / HTTP/1.1\r\n"},
    };
    // The rows share the fixture's process object, so the exact comparison of the output relies on
    // each start leaving the previous run's output behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyCaster caster(c.answer);
        Query(caster.Port(), c.options);
        EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
        // Output is held as text and turned back into bytes here. That loses nothing because the
        // non-ASCII name in Table is valid UTF-8; a stray byte would come back as a replacement
        // character and fail the comparison.
        const QByteArray out = vantrel.Stdout().toUtf8();
        EXPECT_EQ(out, Table) << FirstDifference(out, Table) << Describe();
        EXPECT_TRUE(caster.Request().startsWith(c.requestLine)) << caster.Request().toStdString();
        ExpectNothingStarted();
    }
}

TEST_F(Sourcetable, FailuresSayWhyOnStandardErrorAndExitNonZero) {
    struct Case {
        const char* name;
        QByteArray answer; // empty: nothing listens
        QString reason;    // part of the message on standard error
    };
    // The rows fail at different stages: connecting, the status, the kind of answer, the chunk
    // framing and the promised length. A 200 status alone is therefore not enough for success. In
    // the last row the header promises 5000 bytes, but the connection closes after the few hundred
    // of Table.
    const Case cases[] = {
        {"refused", QByteArray(), QStringLiteral("refused")},
        {"credentials refused", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n\r\nno\r\n",
         QStringLiteral("401")},
        {"a stream, not a table", "ICY 200 OK\r\n\r\n\xd3\x00\x13>\xd0", QStringLiteral("not its sourcetable")},
        {"other status", "HTTP/1.1 503 Service Unavailable\r\n\r\n", QStringLiteral("503")},
        {"malformed chunk",
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n"
         "zz\r\nSTR;\r\n0\r\n\r\n",
         QStringLiteral("chunk")},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: 5000\r\n\r\n" + Table,
         QStringLiteral("short of the length")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The caster has to live to the end of the loop body, since the program connects during
        // Query(). In the "refused" row there is none, and a free port number is used instead.
        std::unique_ptr<TinyCaster> caster = c.answer.isEmpty() ? nullptr : std::make_unique<TinyCaster>(c.answer);
        const quint16 port = caster ? caster->Port() : FreeLoopbackPort();
        // Zero means that no free port was found or that the caster could not listen; the failure
        // seen would then not be the one the row is about.
        ASSERT_NE(port, 0);
        Query(port);
        EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
        // This holds for the table cut short too: though part of it arrived, none may be printed,
        // so a reader of the output never takes a fragment for a whole table.
        EXPECT_EQ(vantrel.Stdout(), QString()) << Describe();
        EXPECT_TRUE(vantrel.Stderr().contains(c.reason, Qt::CaseInsensitive)) << Describe();
        EXPECT_TRUE(vantrel.Stderr().startsWith(QStringLiteral("vantrel: "))) << Describe();
        ExpectNothingStarted();
    }
}

// An IPv6 literal reaches the caster, and the request names it in brackets.
TEST_F(Sourcetable, AnIpv6CasterIsAsked) {
    TinyCaster caster("SOURCETABLE 200 OK\r\n\r\n" + Table, QHostAddress(QHostAddress::LocalHostIPv6));
    // A machine without IPv6 loopback leaves the port at 0 and stops the test here, before the
    // program is started.
    ASSERT_NE(caster.Port(), 0);
    ASSERT_TRUE(vantrel.Start({QStringLiteral("--sourcetable"), QStringLiteral("-i"), QStringLiteral("::1"),
                               QStringLiteral("-p"), QString::number(caster.Port())},
                              false));
    ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    EXPECT_EQ(vantrel.Stdout().toUtf8(), Table) << Describe();
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_TRUE(caster.Request().contains("\r\nHost: [::1]:" + QByteArray::number(caster.Port()) + "\r\n"))
        << caster.Request().toStdString();
}

// The user's password travels in the request only: never on the program's output.
TEST_F(Sourcetable, PasswordComesFromTheEnvironmentAndIsNeverShown) {
    // The colon is deliberate: Basic credentials are split at the first colon, so one inside the
    // password must pass through unchanged.
    const QString password = QStringLiteral("s3cr-Et:pw");
    vantrel.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), password);
    // The refusal makes the program write an error message, the place where a credential could
    // slip out.
    TinyCaster caster("HTTP/1.1 401 Unauthorized\r\n\r\n");
    Query(caster.Port(), {QStringLiteral("--ntrip-user"), QStringLiteral("rover7")});
    EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
    EXPECT_TRUE(
        caster.Request().contains("Authorization: Basic " + QByteArray("rover7:s3cr-Et:pw").toBase64() + "\r\n"))
        << caster.Request().toStdString();
    EXPECT_FALSE(vantrel.Stdout().contains(password)) << Describe();
    EXPECT_FALSE(vantrel.Stderr().contains(password)) << Describe();
    // Base64 is an encoding that anyone can reverse, so printing it would give the password away
    // as well.
    EXPECT_FALSE(vantrel.Stderr().contains(QString::fromLatin1(QByteArray("rover7:s3cr-Et:pw").toBase64())))
        << Describe();
}

// The password comes from the same places as a capture's, in the same order, byte for byte: a backslash, both
// quotes and blanks at its ends included. A named file that cannot serve stops the query before anything is sent;
// a credential that cannot serve is named and passed over, as a capture does.
TEST_F(Sourcetable, PasswordComesFromTheFileTheCredentialOrTheEnvironmentInThatOrder) {
    const QByteArray fromFile = " f\\ile \"pw' ";
    const QByteArray fromCredential = " cr\\ed \"pw\" ";
    const QByteArray fromEnvironment = "env 'pw'\\";
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString file = outside.filePath(QStringLiteral("kx9.password"));
    const QString empty = outside.filePath(QStringLiteral("empty.password"));
    const QString credentials = outside.filePath(QStringLiteral("credentials"));
    const QString badCredentials = outside.filePath(QStringLiteral("bad-credentials"));
    ASSERT_TRUE(QDir().mkpath(credentials));
    ASSERT_TRUE(QDir().mkpath(badCredentials));
    // The file closes when the lambda returns, so the bytes are on disk before the program is
    // started. A short write counts as a failure.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    // The file ends in a line feed but `fromFile` is what must be sent: the line end is dropped,
    // while the blank before it belongs to the password. A file with nothing but a line end
    // therefore holds no password.
    ASSERT_TRUE(write(file, fromFile + "\n"));
    ASSERT_TRUE(write(empty, "\n"));
    ASSERT_TRUE(write(credentials + QStringLiteral("/ntrip-password"), fromCredential));
    ASSERT_TRUE(write(badCredentials + QStringLiteral("/ntrip-password"), "\r\n"));
    // `sent` and `said` are judged separately. The unusable credential needs both a message and a
    // successful query with the next source, whereas the unusable password file must end the run
    // although the environment, and in one row a good credential, could have served.
    const struct {
        const char* name;
        QString passwordFile;         // empty: no --ntrip-password-file
        QString credentialsDirectory; // empty: none
        bool environment;
        QByteArray sent; // the password in the request; empty: no request at all
        QString said;    // on standard error; empty: nothing
    } cases[] = {
        {"file over credential and environment", file, credentials, true, fromFile, QString()},
        {"credential over environment", QString(), credentials, true, fromCredential, QString()},
        {"environment alone", QString(), QString(), true, fromEnvironment, QString()},
        {"file alone", file, QString(), false, fromFile, QString()},
        {"an unusable credential is named and passed over", QString(), badCredentials, true, fromEnvironment,
         QStringLiteral("credential ntrip-password: password file ") + badCredentials +
             QStringLiteral("/ntrip-password holds no password; not used")},
        {"an empty file is refused", empty, credentials, true, QByteArray(), QStringLiteral("holds no password")},
        {"a folder is refused", outside.path(), QString(), true, QByteArray(), QStringLiteral("is a folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process object for each row keeps the variables set for one row out of the next.
        VantrelProcess program;
        // Both variables may already be set where the tests run, for example by a service manager,
        // and would then supply a password the row does not expect.
        program.UnsetEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"));
        program.UnsetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"));
        if (!c.credentialsDirectory.isEmpty())
            program.SetEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"), c.credentialsDirectory);
        if (c.environment)
            program.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), QString::fromUtf8(fromEnvironment));
        TinyCaster caster("SOURCETABLE 200 OK\r\n\r\n" + Table);
        QStringList args{QStringLiteral("--sourcetable"), QStringLiteral("-h"),
                         QStringLiteral("127.0.0.1"),     QStringLiteral("-p"),
                         QString::number(caster.Port()),  QStringLiteral("--ntrip-user"),
                         QStringLiteral("rover7")};
        if (!c.passwordFile.isEmpty())
            args << QStringLiteral("--ntrip-password-file") << c.passwordFile;
        ASSERT_TRUE(program.Start(args, false));
        ASSERT_TRUE(program.WaitForExit());
        EXPECT_EQ(program.SanitizerReport(), QString());
        const QString said = program.Stdout() + program.Stderr();
        // A row without a message demands a silent standard error, so an unneeded warning fails it
        // too.
        if (c.said.isEmpty())
            EXPECT_EQ(program.Stderr(), QString());
        else
            EXPECT_TRUE(program.Stderr().contains(c.said)) << said.toStdString();
        // A refused password source gives exit code 2 and leaves the caster without a single byte.
        // The checks after this block need a request, so the row ends here.
        if (c.sent.isEmpty()) {
            EXPECT_EQ(program.ExitCode(), 2) << said.toStdString();
            EXPECT_EQ(caster.Request(), QByteArray());
            continue;
        }
        EXPECT_EQ(program.ExitCode(), 0) << said.toStdString();
        EXPECT_EQ(program.Stdout().toUtf8(), Table) << said.toStdString();
        // The user and password are joined and encoded as raw bytes, so one blank trimmed or one
        // backslash unescaped would change the text and fail the match.
        EXPECT_TRUE(caster.Request().contains("\r\nAuthorization: Basic " + ("rover7:" + c.sent).toBase64() + "\r\n"))
            << caster.Request().toStdString();
        EXPECT_FALSE(program.Stderr().contains(QString::fromUtf8(c.sent))) << said.toStdString();
    }
}

TEST_F(Sourcetable, BadOptionsAreRefusedBeforeAnythingIsSent) {
    // One caster serves all rows, so the check after the loop shows that none of them sent it
    // anything.
    TinyCaster caster("SOURCETABLE 200 OK\r\n\r\n" + Table);
    struct Case {
        QStringList options;
        QString reason;
    };
    // Each option follows a valid one from Query(), so the later value has to be the one judged.
    // 70000 is above the highest port, 65535; cut to 16 bits it would become 4464, a usable port,
    // so it must be refused rather than shortened.
    const Case cases[] = {
        {{QStringLiteral("--ntrip-version"), QStringLiteral("3")}, QStringLiteral("--ntrip-version")},
        {{QStringLiteral("-p"), QStringLiteral("70000")}, QStringLiteral("port")},
        {{QStringLiteral("-h"), QString()}, QStringLiteral("host")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        Query(caster.Port(), c.options);
        EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
        EXPECT_EQ(vantrel.Stdout(), QString()) << Describe();
        EXPECT_TRUE(vantrel.Stderr().contains(c.reason, Qt::CaseInsensitive)) << Describe();
    }
    EXPECT_EQ(caster.Request(), QByteArray());
}

// Over TLS the caster's certificate must verify and name the host asked for; nothing is printed otherwise.
TEST_F(Sourcetable, TlsVerifiesTheCasterAndItsName) {
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    ASSERT_TRUE(MakeCertificate(keys.path()));
    // The certificate is self-signed, so it is its own authority and the same file can be given to
    // --tls-ca.
    const QString ca = keys.path() + QStringLiteral("/cert.pem");
    struct Case {
        const char* name;
        QString host;
        QStringList options;
        bool printed;
        QString reason;
    };
    const Case cases[] = {
        {"trusted by --tls-ca", QStringLiteral("localhost"), {QStringLiteral("--tls-ca"), ca}, true, QString()},
        {"not trusted", QStringLiteral("localhost"), {}, false, QStringLiteral("self-signed")},
        {"another name",
         QStringLiteral("127.0.0.1"),
         {QStringLiteral("--tls-ca"), ca},
         false,
         QStringLiteral("host name")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyCaster caster("SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + Table);
        // The front needs the caster's port, so the caster comes first; being declared later, the
        // front is also stopped before the caster goes away.
        TlsFront front(keys.path(), caster.Port());
        ASSERT_TRUE(front.Ready());
        ASSERT_TRUE(vantrel.Start(QStringList{QStringLiteral("--sourcetable"), QStringLiteral("-h"), c.host,
                                              QStringLiteral("-p"), QString::number(front.Port()),
                                              QStringLiteral("--ntrip-version"), QStringLiteral("2s")} +
                                      c.options,
                                  false));
        ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
        if (c.printed) {
            EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
            EXPECT_EQ(vantrel.Stdout().toUtf8(), Table) << Describe();
            EXPECT_TRUE(caster.Request().startsWith("GET / HTTP/1.1\r\n")) << caster.Request().toStdString();
        } else {
            EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
            EXPECT_EQ(vantrel.Stdout(), QString()) << Describe();
            EXPECT_TRUE(vantrel.Stderr().contains(c.reason, Qt::CaseInsensitive)) << Describe();
            // The request may carry a password, so it must not leave before the certificate has
            // passed.
            EXPECT_EQ(caster.Request(), QByteArray());
        }
    }
}

// --tls-ca adds its authorities to the system's: a caster whose certificate one of them signed is trusted. A CA file
// that cannot serve is named, in the words the NTRIP link uses, and nothing is asked.
TEST_F(Sourcetable, TlsCaFileAddsItsAuthoritiesAndABadOneIsNamed) {
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    // Here the server's certificate and its authority are two files, so accepting it takes a real
    // step up the chain, unlike a certificate that vouches for itself.
    ASSERT_TRUE(MakeCaSignedCertificate(keys.path()));
    const QString notPem = keys.filePath(QStringLiteral("not.pem"));
    {
        // The inner block closes the file, so its text is on disk before the program reads it. It
        // opens like PEM but contains no certificate, which tells a wrong file from an unreadable
        // one.
        QFile file(notPem);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN NOTHING-----\nabc\n");
    }
    const QString absent = keys.filePath(QStringLiteral("absent.pem"));
    const struct {
        const char* name;
        QString caFile;
        QString reason; // empty: the table is printed
    } cases[] = {
        {"signed by an authority in the CA file", keys.filePath(QStringLiteral("ca.pem")), QString()},
        {"missing CA file", absent, QStringLiteral("Cannot read the CA file '%1': ").arg(absent)},
        {"CA file without a certificate", notPem,
         QStringLiteral("The CA file '%1' holds no PEM certificate").arg(notPem)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyCaster caster("SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + Table);
        TlsFront front(keys.path(), caster.Port());
        ASSERT_TRUE(front.Ready());
        ASSERT_TRUE(
            vantrel.Start({QStringLiteral("--sourcetable"), QStringLiteral("-h"), QStringLiteral("localhost"),
                           QStringLiteral("-p"), QString::number(front.Port()), QStringLiteral("--ntrip-version"),
                           QStringLiteral("2s"), QStringLiteral("--tls-ca"), c.caFile},
                          false));
        ASSERT_TRUE(vantrel.WaitForExit()) << Describe();
        if (c.reason.isEmpty()) {
            EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
            EXPECT_EQ(vantrel.Stdout().toUtf8(), Table) << Describe();
        } else {
            EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
            EXPECT_EQ(vantrel.Stdout(), QString()) << Describe();
            EXPECT_TRUE(vantrel.Stderr().contains(c.reason)) << Describe();
            EXPECT_EQ(caster.Request(), QByteArray());
        }
    }
}

// A caster that takes the connection and never answers is given up after a bounded silence.
TEST_F(Sourcetable, ASilentCasterIsGivenUp) {
    // Nothing takes the connection from this server's queue, so the program connects successfully
    // and then waits in vain.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(vantrel.Start({QStringLiteral("--sourcetable"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(silent.serverPort())},
                              false));
    // The limit of 60 seconds leaves room above the 20 the program is expected to wait, so a slow
    // machine does not fail the test.
    ASSERT_TRUE(vantrel.WaitForExit(60000)) << Describe();
    EXPECT_NE(vantrel.ExitCode(), 0) << Describe();
    EXPECT_EQ(vantrel.Stdout(), QString()) << Describe();
    EXPECT_TRUE(vantrel.Stderr().contains(QStringLiteral("sent nothing for 20 seconds"))) << Describe();
    // The connection is still queued, which shows that the program reached the server and gave up
    // on silence, not on a failed connect.
    EXPECT_TRUE(silent.hasPendingConnections());
}
