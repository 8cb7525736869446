#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "E2eFixture.h"
#include "support/NtripCaster.h"

namespace {
const QRegularExpression WaitLine(QStringLiteral("next attempt in (\\d+[.,]\\d) seconds"));

// The waits the program logged, in seconds, in order.
QList<double> LoggedWaits(const QString& log) {
    QList<double> waits;
    for (auto it = WaitLine.globalMatch(log); it.hasNext();)
        waits << it.next().captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    return waits;
}

// A peer that takes every connection and closes it at once, counting them.
class ClosingListener {
public:
    ClosingListener() {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                ++FAccepted;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    quint16 Port() const { return FServer.serverPort(); }
    int Accepted() const { return FAccepted; }

private:
    QTcpServer FServer;
    int FAccepted = 0;
};
} // namespace

// Against a port that refuses, or one that hangs up at once, the client waits 1, 2, 4 ... seconds (each within a
// fifth) up to the cap before it tries again, and the one-second time-out's restart does not cut a wait short.
TEST_F(E2e, Reconnect_WaitsGrowToTheCapTowardAPeerThatRefusesOrHangsUp) {
    struct Case {
        const char* name;
        bool listening; // a peer that accepts and closes, else nothing listens
    };
    const Case cases[] = {{"nothing listening", false}, {"accepts and closes", true}};
    const QList<double> steps{1, 2, 4, 4, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ClosingListener> listener = c.listening ? std::make_unique<ClosingListener>() : nullptr;
        const quint16 port = listener ? listener->Port() : FreeLoopbackPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(
            vantrel.Start({QStringLiteral("-client"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("-p"), QString::number(port), QStringLiteral("-t"), QStringLiteral("1"),
                           QStringLiteral("--max-backoff"), QStringLiteral("4"), QStringLiteral("+a")}));
        ASSERT_TRUE(WaitUntil(
            [&] { return LoggedWaits(vantrel.Stdout()).size() >= steps.size() || !vantrel.Running(); }, 60000))
            << Describe();
        const QString log = vantrel.Stdout();
        const QList<double> waits = LoggedWaits(log);
        ASSERT_GE(waits.size(), steps.size()) << Describe();
        for (qsizetype i = 0; i < steps.size(); ++i) {
            EXPECT_GE(waits[i], steps[i] * 0.8 - 0.05) << "wait " << i << Describe();
            EXPECT_LE(waits[i], steps[i] * 1.2 + 0.05) << "wait " << i << Describe();
        }
        // The time-out's restart waits its turn: no attempt is made while a wait is pending.
        EXPECT_FALSE(log.contains(QStringLiteral("Socket unresponsive"))) << Describe();
        if (listener) {
            EXPECT_LE(listener->Accepted(), waits.size() + 1) << Describe();
        }
        Terminate();
    }
}

// Without the option the client keeps its time-out restart and logs no waits.
TEST_F(E2e, Reconnect_WithoutMaxBackoffTheTimeoutRestartsTheClient) {
    const quint16 port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(vantrel.Start({QStringLiteral("-client"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(port), QStringLiteral("-t"), QStringLiteral("1"),
                               QStringLiteral("+a")}));
    ASSERT_TRUE(WaitUntil(
        [&] { return vantrel.Stdout().count(QStringLiteral("Socket unresponsive")) >= 2 || !vantrel.Running(); },
        30000))
        << Describe();
    EXPECT_EQ(LoggedWaits(vantrel.Stdout()), QList<double>()) << Describe();
    Terminate();
}

// A value that is not a whole number of seconds from 1 to a day is refused and not stored.
TEST_F(E2e, Reconnect_MaxBackoffValuesAreChecked) {
    const QString folder = vantrel.CaptureFolder();
    struct Case {
        QString value;
        bool taken;
    };
    const Case cases[] = {{QStringLiteral("30"), true},  {QStringLiteral("86400"), true},
                          {QStringLiteral("0"), false},  {QStringLiteral("86401"), false},
                          {QStringLiteral("4s"), false}, {QStringLiteral("-3"), false},
                          {QStringLiteral("2.5"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        ASSERT_TRUE(vantrel.Start({QStringLiteral("-s"), QStringLiteral("mb01"), QStringLiteral("-d"), folder,
                                   QStringLiteral("--max-backoff"), c.value, QStringLiteral("-i"),
                                   QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                   QString::number(FreeLoopbackPort()), QStringLiteral("+l"), QStringLiteral("+a")}));
        ASSERT_TRUE(vantrel.WaitForStartup()) << Describe();
        Terminate();
        const QString stored =
            ReadIni(vantrel.SettingsPath()).value(QStringLiteral("vantrel_mb01")).value(QStringLiteral("maxbackoff"));
        if (c.taken) {
            EXPECT_EQ(stored, c.value) << Describe();
        } else {
            EXPECT_NE(stored, c.value) << Describe();
            EXPECT_TRUE(vantrel.Stderr().contains(QStringLiteral("refuses --max-backoff '") + c.value)) << Describe();
        }
    }
}

// A caster that refuses the credentials is asked again after waits that grow to the cap, not at every tick; its
// refusals leave no capture file.
TEST_F(E2e, Reconnect_WaitsGrowTowardACasterThatRefusesTheCredentials) {
    NtripCaster caster(NtripCaster::TAnswer::Refused, QByteArray("never sent"));
    ASSERT_TRUE(caster.Listening());
    const QString folder = vantrel.CaptureFolder();
    vantrel.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), QStringLiteral("wrong"));
    ASSERT_TRUE(vantrel.Start({QStringLiteral("-ntrip"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(caster.Port()), QStringLiteral("--mountpoint"),
                               QStringLiteral("MOUNT"), QStringLiteral("--ntrip-user"), QStringLiteral("user"),
                               QStringLiteral("--max-backoff"), QStringLiteral("4"), QStringLiteral("-d"), folder,
                               QStringLiteral("+a")}));
    const QList<double> steps{1, 2, 4, 4};
    ASSERT_TRUE(WaitUntil(
        [&] { return LoggedWaits(vantrel.Stdout()).size() >= steps.size() || !vantrel.Running(); }, 60000))
        << Describe();
    const QList<double> waits = LoggedWaits(vantrel.Stdout());
    ASSERT_GE(waits.size(), steps.size()) << Describe();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        EXPECT_GE(waits[i], steps[i] * 0.8 - 0.05) << "wait " << i << Describe();
        EXPECT_LE(waits[i], steps[i] * 1.2 + 0.05) << "wait " << i << Describe();
    }
    EXPECT_TRUE(vantrel.Stdout().contains(QStringLiteral("refused the credentials"))) << Describe();
    EXPECT_LE(caster.Answered(), waits.size() + 1) << Describe();
    Terminate();
    EXPECT_EQ(CaptureFiles(folder), QStringList());
}
