#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include "E2eFixture.h"
#include "support/NtripCaster.h"

namespace {

const QString Password = QStringLiteral("Pw-7fQ2x-never-shown");
// "user:" + Password in Base64, as it travels in the request.
const QByteArray PasswordAuth = QByteArray("user:Pw-7fQ2x-never-shown").toBase64();

QStringList NtripArgs(quint16 port, const QString& folder, const QString& version = QStringLiteral("2")) {
    return {QStringLiteral("-s"),
            QStringLiteral("ntr1"),
            QStringLiteral("-ntrip"),
            QStringLiteral("-i"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),
            QString::number(port),
            QStringLiteral("--mountpoint"),
            QStringLiteral("MOUNT"),
            QStringLiteral("--ntrip-user"),
            QStringLiteral("user"),
            QStringLiteral("--ntrip-version"),
            version,
            QStringLiteral("-d"),
            folder,
            QStringLiteral("+l"),
            QStringLiteral("+a")};
}

} // namespace

// Whatever the caster answers, the capture files hold exactly the payload a correct client keeps: all of a
// stream, the chunks before a bad one, nothing of a sourcetable or a refusal (then no file at all).
TEST_F(E2e, Ntrip_CasterAnswersLeaveOnlyTheirPayloadInTheCaptureFiles) {
    using A = NtripCaster::TAnswer;
    const struct {
        A answer;
        const char* logged; // part of the failure's log line; null for a stream that goes on
    } cases[] = {
        {A::ChunkedStream, nullptr},
        {A::Sourcetable, "does not know the mountpoint"},
        {A::Refused, "refused the credentials ('HTTP/1.1 401 Unauthorized')"},
        {A::BadChunkSize, "a chunk size line is malformed: 'zz'"},
        {A::OverrunChunk, "is not followed by CRLF"},
    };
    quint32 seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << int(c.answer));
        const QByteArray payload = SeededBytes(2 * 1024 * 1024 + 17, ++seed);
        NtripCaster caster(c.answer, payload, seed);
        ASSERT_TRUE(caster.Listening());
        VantrelProcess program;
        program.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), Password);
        const QString folder = program.CaptureFolder();
        ASSERT_TRUE(program.Start(NtripArgs(caster.Port(), folder)));
        ASSERT_TRUE(WaitUntil([&] { return caster.Answered() >= 1; })) << program.Describe().toStdString();
        if (c.logged) {
            ASSERT_TRUE(program.WaitForLog(QString::fromUtf8(c.logged))) << program.Describe().toStdString();
        }
        if (c.answer != A::Sourcetable && c.answer != A::Refused) {
            ASSERT_TRUE(
                WaitUntil([&] { return caster.LastConnection() && PeerHasReadAll(*caster.LastConnection()); }, 30000));
        }
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        EXPECT_EQ(program.ExitCode(), 0);
        const QByteArray captured = Captured(folder);
        EXPECT_TRUE(captured == caster.GoodPayload()) << FirstDifference(captured, caster.GoodPayload());
        if (caster.GoodPayload().isEmpty()) {
            EXPECT_EQ(CaptureFiles(folder), QStringList());
        }
        EXPECT_TRUE(caster.Requests().value(0).contains("Authorization: Basic " + PasswordAuth + "\r\n"))
            << "the password from the environment is sent";
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}

// Debian's own caster relays a loopback source to the program as a version-1 stream.
TEST_F(E2e, Ntrip_Str2strCasterRelaysAVersion1StreamByteForByte) {
    const quint16 sourcePort = FreeLoopbackPort();
    const quint16 casterPort = FreeLoopbackPort();
    ASSERT_TRUE(sourcePort != 0 && casterPort != 0 && sourcePort != casterPort);
    QProcess caster;
    caster.setProcessChannelMode(QProcess::MergedChannels);
    caster.start(QStringLiteral("str2str"),
                 {QStringLiteral("-in"), QStringLiteral("tcpsvr://:%1").arg(sourcePort), QStringLiteral("-out"),
                  QStringLiteral("ntripc://user:%1@:%2/MOUNT").arg(Password).arg(casterPort)});
    ASSERT_TRUE(caster.waitForStarted(StartWaitMs));
    const auto stopCaster = qScopeGuard([&] {
        caster.terminate();
        if (!caster.waitForFinished(5000))
            caster.kill();
        caster.waitForFinished(5000);
    });
    QTcpSocket source;
    ASSERT_TRUE(WaitUntil([&] {
        if (source.state() == QAbstractSocket::UnconnectedState)
            source.connectToHost(QHostAddress::LocalHost, sourcePort);
        return source.waitForConnected(200);
    })) << "str2str takes no source: "
        << caster.readAll().toStdString();

    vantrel.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), Password);
    const QString folder = vantrel.CaptureFolder();
    ASSERT_TRUE(vantrel.Start(NtripArgs(casterPort, folder, QStringLiteral("1"))));
    // The caster relays only to clients already there; the program retries until str2str's port is up.
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("the stream of /MOUNT starts (version 1)"), 60000)) << Describe();

    // At a modest rate: str2str drops what it cannot pass on at once.
    const QByteArray payload = SeededBytes(96 * 1024, 77);
    for (qsizetype at = 0; at < payload.size(); at += 2048) {
        source.write(payload.mid(at, 2048));
        ASSERT_TRUE(source.waitForBytesWritten(5000) || source.bytesToWrite() == 0);
        QTest::qWait(20);
    }
    // The lazy flush writes within a quarter of a minute.
    ASSERT_TRUE(WaitUntil([&] { return Captured(folder).size() >= payload.size(); }, 60000))
        << Captured(folder).size() << " bytes captured; " << Describe();
    Terminate();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == payload) << FirstDifference(captured, payload);
}

// The password travels only in the request: it is in no output, log line or file but the settings file, and
// there only when it was stored there, in a file only its owner reads.
TEST_F(E2e, Ntrip_PasswordShowsNowhereButInTheSettingsFile) {
    const struct { bool fromEnvironment; } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fromEnvironment ? "password from the environment" : "password from the settings");
        const QByteArray payload = SeededBytes(64 * 1024, 5);
        NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, payload);
        VantrelProcess program;
        if (c.fromEnvironment) {
            program.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), Password);
        } else {
            program.UnsetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(program.SettingsPath()).path()));
            QFile ini(program.SettingsPath());
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[Vantrel_ntr1]\nNtripPassword=" + Password.toUtf8() + "\n");
            ini.close();
            ASSERT_TRUE(ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        const QString folder = program.CaptureFolder();
        QStringList args = NtripArgs(caster.Port(), folder);
        args << QStringLiteral("?"); // the help and every setting the start logs
        ASSERT_TRUE(program.Start(args));
        // Answered first: a connection that has been sent nothing yet has had all of it read.
        ASSERT_TRUE(WaitUntil([&] {
            return caster.Answered() >= 1 && caster.LastConnection() && PeerHasReadAll(*caster.LastConnection());
        })) << program.Describe().toStdString();
        // The status panel on standard output, once the status tick has filled it.
        int polls = 0;
        ASSERT_TRUE(WaitUntil([&] {
            if (polls++ % 20 == 0)
                program.Signal(SIGUSR1);
            return program.Stdout().contains(QStringLiteral("NTRIP Client ACTIVE /MOUNT"));
        })) << program.Describe().toStdString();
        // One connection for the double start of +a.
        EXPECT_EQ(caster.Requests().size(), 1);
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit());
        EXPECT_TRUE(Captured(folder) == payload) << FirstDifference(Captured(folder), payload) << program.Describe().toStdString();
        EXPECT_TRUE(caster.Requests().value(0).contains("Authorization: Basic " + PasswordAuth + "\r\n"));

        for (const QString& text : {program.Stdout(), program.Stderr()}) {
            EXPECT_FALSE(text.contains(Password)) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromLatin1(PasswordAuth)));
        }
        EXPECT_FALSE(program.LogFileText().isEmpty());
        QDirIterator files(program.Home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            if (file == program.SettingsPath())
                continue;
            const QByteArray bytes = ReadWholeFile(file);
            EXPECT_FALSE(bytes.contains(Password.toUtf8()) || bytes.contains(PasswordAuth)) << file.toStdString();
        }
        const QByteArray settings = ReadWholeFile(program.SettingsPath());
        EXPECT_EQ(settings.contains(Password.toUtf8()), !c.fromEnvironment) << settings.toStdString();
        EXPECT_EQ(QFile::permissions(program.SettingsPath()) &
                      ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFile::Permissions());
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}
