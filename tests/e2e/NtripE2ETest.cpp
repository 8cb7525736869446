#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

// Debian's str2str as a version-1 caster of mountpoint MOUNT, relaying what the test writes to its source port.
class Str2strCaster {
public:
    Str2strCaster() = default;
    Str2strCaster(const Str2strCaster&) = delete;
    Str2strCaster& operator=(const Str2strCaster&) = delete;
    ~Str2strCaster() {
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        FProcess.waitForFinished(5000);
    }

    testing::AssertionResult Start() {
        const quint16 sourcePort = FreeLoopbackPort();
        FPort = FreeLoopbackPort();
        if (sourcePort == 0 || FPort == 0 || sourcePort == FPort)
            return testing::AssertionFailure() << "no two free loopback ports";
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(QStringLiteral("str2str"),
                       {QStringLiteral("-in"), QStringLiteral("tcpsvr://:%1").arg(sourcePort), QStringLiteral("-out"),
                        QStringLiteral("ntripc://user:%1@:%2/MOUNT").arg(Password).arg(FPort)});
        if (!FProcess.waitForStarted(StartWaitMs))
            return testing::AssertionFailure() << "str2str does not start";
        const bool connected = WaitUntil([&] {
            if (FSource.state() == QAbstractSocket::UnconnectedState)
                FSource.connectToHost(QHostAddress::LocalHost, sourcePort);
            return FSource.waitForConnected(200);
        });
        if (!connected)
            return testing::AssertionFailure() << "str2str takes no source: " << FProcess.readAll().toStdString();
        return testing::AssertionSuccess();
    }

    quint16 Port() const { return FPort; }

    // At a modest rate: str2str drops what it cannot pass on at once.
    bool Send(const QByteArray& bytes) {
        for (qsizetype at = 0; at < bytes.size(); at += 2048) {
            FSource.write(bytes.mid(at, 2048));
            if (!FSource.waitForBytesWritten(5000) && FSource.bytesToWrite() != 0)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

private:
    QProcess FProcess;
    QTcpSocket FSource;
    quint16 FPort = 0;
};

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
    Str2strCaster caster;
    ASSERT_TRUE(caster.Start());

    vantrel.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), Password);
    const QString folder = vantrel.CaptureFolder();
    ASSERT_TRUE(vantrel.Start(NtripArgs(caster.Port(), folder, QStringLiteral("1"))));
    // The caster relays only to clients already there; the program retries until str2str's port is up.
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("the stream of /MOUNT starts (version 1)"), 60000)) << Describe();

    const QByteArray payload = SeededBytes(96 * 1024, 77);
    ASSERT_TRUE(caster.Send(payload));
    // The lazy flush writes within a quarter of a minute.
    ASSERT_TRUE(WaitUntil([&] { return Captured(folder).size() >= payload.size(); }, 60000))
        << Captured(folder).size() << " bytes captured; " << Describe();
    Terminate();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == payload) << FirstDifference(captured, payload);
}

// str2str answers "ICY 200 OK" and relays the stream at once: a stream of "key: value" lines, or one beginning
// with CR LF, is payload from its first byte.
TEST_F(E2e, Ntrip_Str2strVersion1StreamThatLooksLikeAHeaderIsCapturedWhole) {
    if (QStandardPaths::findExecutable(QStringLiteral("str2str")).isEmpty())
        GTEST_SKIP() << "str2str (Debian package rtklib) is not installed";
    Str2strCaster caster;
    ASSERT_TRUE(caster.Start());
    QByteArray lines;
    for (int i = 0; lines.size() < 39151; ++i)
        lines += "field" + QByteArray::number(i % 40) + ": value " + QByteArray::number(i) + "\r\n";
    lines.truncate(39151);
    const struct {
        const char* what;
        QByteArray stream;
    } cases[] = {
        {"key: value text lines", lines},
        {"binary beginning with CR LF", "\r\n" + SeededBytes(40 * 1024, 78)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VantrelProcess program;
        program.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), Password);
        const QString folder = program.CaptureFolder();
        ASSERT_TRUE(program.Start(NtripArgs(caster.Port(), folder, QStringLiteral("1"))));
        ASSERT_TRUE(program.WaitForLog(QStringLiteral("the stream of /MOUNT starts (version 1)"), 60000))
            << program.Describe().toStdString();
        ASSERT_TRUE(caster.Send(c.stream));
        ASSERT_TRUE(WaitUntil([&] { return Captured(folder).size() >= c.stream.size(); }, 60000))
            << Captured(folder).size() << " bytes captured; " << program.Describe().toStdString();
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        const QByteArray captured = Captured(folder);
        EXPECT_TRUE(captured == c.stream) << FirstDifference(captured, c.stream);
        EXPECT_EQ(program.CountInLog(QStringLiteral("?NTRIP Client 127.0.0.1")), 0) << program.Describe().toStdString();
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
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
