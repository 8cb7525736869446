#include <QTemporaryDir>

#include "E2eFixture.h"
#include "TlsFront.h"
#include "support/NtripCaster.h"

// Version 2 over TLS, with socat's TLS listener in front of the caster: a caster whose certificate is trusted
// through --tls-ca and names the host asked for delivers its stream byte for byte; any doubt ends the attempt
// with its reason in the log, before the request (and its password) leaves the program, and nothing is captured.
TEST_F(E2e, Ntrip_OverTlsCapturesOnlyFromAVerifiedCaster) {
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    ASSERT_TRUE(MakeCertificate(keys.path()));
    const QString ca = keys.path() + QStringLiteral("/cert.pem");
    struct Case {
        const char* name;
        QString host;
        QStringList options;
        QString refusal; // part of the logged reason; empty when the stream must arrive
    };
    const Case cases[] = {
        {"trusted by --tls-ca", QStringLiteral("localhost"), {QStringLiteral("--tls-ca"), ca}, QString()},
        {"not trusted", QStringLiteral("localhost"), {}, QStringLiteral("self-signed")},
        {"another name", QStringLiteral("127.0.0.1"), {QStringLiteral("--tls-ca"), ca}, QStringLiteral("host name")},
    };
    quint32 seed = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray payload = SeededBytes(512 * 1024 + 3, ++seed);
        NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, payload, seed);
        ASSERT_TRUE(caster.Listening());
        TlsFront front(keys.path(), caster.Port());
        ASSERT_TRUE(front.Ready());
        VantrelProcess program;
        program.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), QStringLiteral("tls-secret-3Zq"));
        const QString folder = program.CaptureFolder();
        ASSERT_TRUE(program.Start(QStringList{QStringLiteral("-s"), QStringLiteral("tls1"), QStringLiteral("-ntrip"),
                                              QStringLiteral("-h"), c.host, QStringLiteral("-p"),
                                              QString::number(front.Port()), QStringLiteral("--mountpoint"),
                                              QStringLiteral("MOUNT"), QStringLiteral("--ntrip-user"),
                                              QStringLiteral("user"), QStringLiteral("--ntrip-version"),
                                              QStringLiteral("2s"), QStringLiteral("-d"), folder, QStringLiteral("+l"),
                                              QStringLiteral("+a")} +
                                  c.options));
        if (c.refusal.isEmpty()) {
            // Bytes still encrypted in the kernel at the stop cannot be read, so the test waits for the file; the
            // lazy flush writes within a quarter of a minute.
            ASSERT_TRUE(WaitUntil([&] { return Captured(folder).size() >= payload.size(); }, 60000))
                << program.Describe().toStdString();
        } else {
            ASSERT_TRUE(program.WaitForLog(c.refusal)) << program.Describe().toStdString();
        }
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        EXPECT_EQ(program.ExitCode(), 0);
        const QByteArray captured = Captured(folder);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(captured == payload) << FirstDifference(captured, payload) << program.Describe().toStdString();
            EXPECT_TRUE(caster.Requests().value(0).startsWith("GET /MOUNT HTTP/1.1\r\n"));
        } else {
            EXPECT_EQ(CaptureFiles(folder), QStringList());
            EXPECT_EQ(caster.Requests(), QList<QByteArray>()) << "the request left before the caster was trusted";
        }
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}
