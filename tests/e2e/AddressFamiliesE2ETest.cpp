#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <vector>

#include "E2eFixture.h"
#include "NeedsRoot.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The program reads its own hosts file, through a bind mount in a private mount namespace; the rest of the
// machine keeps its own.
void HostsFileOfItsOwn(VantrelProcess& vantrel, const QTemporaryDir& dir, const QByteArray& hosts) {
    const QString hostsPath = dir.filePath(QStringLiteral("hosts"));
    const QString nsswitch = dir.filePath(QStringLiteral("nsswitch.conf"));
    ASSERT_TRUE(WriteFile(hostsPath, hosts));
    ASSERT_TRUE(WriteFile(nsswitch, "hosts: files\n"));
    vantrel.SetLauncher(QStringLiteral("unshare"),
                        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/nsswitch.conf && "
                                        "shift 2 && exec \"$@\""),
                         QStringLiteral("sh"), hostsPath, nsswitch});
}

// A station on one address, keeping every connection it accepts.
struct Station {
    explicit Station(const QHostAddress& address) {
        QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this] {
            while (Server.hasPendingConnections())
                Accepted.append(Server.nextPendingConnection());
        });
        Server.listen(address, 0);
    }
    QTcpServer Server;
    QList<QTcpSocket*> Accepted;
};

// Connects to the program's port on `address`; true once connected, false once refused (bounded either way).
bool Reach(QTcpSocket& socket, const QString& address, quint16 port) {
    // From the same address, so the program's log names it as the client's.
    if (!socket.bind(QHostAddress(address), 0))
        return false;
    socket.connectToHost(QHostAddress(address), port);
    WaitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace

// The client connects to an IPv6 literal, and to a name that has an IPv6 address alone.
TEST_F(E2e, ClientMode_CapturesFromAnIPv6AddressGivenOrLookedUp) {
    struct Case {
        const char* name;
        QString host;
        QString hostLine; // the lookup's log line, when there is a lookup
    };
    const std::vector<Case> cases = {
        {"IPv6 literal", QStringLiteral("::1"), QString()},
        {"name with an IPv6 address only", QStringLiteral("station6.vantrel.test"),
         QStringLiteral("Host 'station6.vantrel.test' -> ::1")},
    };
    int seed = 61;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VantrelProcess program;
        QTemporaryDir etc;
        ASSERT_TRUE(etc.isValid());
        if (!c.hostLine.isEmpty()) {
            // The literal case above has run; only the lookup needs a hosts file of its own.
            if (const QString why = WhyNoPrivateMounts(); !why.isEmpty())
                GTEST_SKIP() << why.toStdString();
            HostsFileOfItsOwn(program, etc, "127.0.0.1 localhost\n::1 station6.vantrel.test\n");
        }
        Station station(QHostAddress(QStringLiteral("::1")));
        ASSERT_TRUE(station.Server.isListening());
        const QString folder = program.CaptureFolder();
        const QString port = QString::number(station.Server.serverPort());
        ASSERT_TRUE(program.Start({QStringLiteral("-s"), QStringLiteral("six6"), QStringLiteral("-client"),
                                   QStringLiteral("-h"), c.host, QStringLiteral("-p"), port, QStringLiteral("-d"),
                                   folder, QStringLiteral("+l"), QStringLiteral("+a")}));
        ASSERT_TRUE(program.WaitForStartup()) << program.Describe().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return !station.Accepted.isEmpty(); })) << program.Describe().toStdString();
        ASSERT_TRUE(program.WaitForLog(QStringLiteral("TCPClient.Connect to ::1 on port ") + port))
            << program.Describe().toStdString();
        if (!c.hostLine.isEmpty()) {
            EXPECT_TRUE(program.LogText().contains(c.hostLine)) << program.Describe().toStdString();
        }

        const QByteArray sent = SeededBytes(2 * 1024 * 1024, seed++);
        // The double start of "+a" may leave an earlier connection that the program has given up.
        QTcpSocket* link = station.Accepted.last();
        ASSERT_TRUE(SendAndWaitUntilRead(*link, sent)) << program.Describe().toStdString();
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        EXPECT_TRUE(program.ExitedNormally());
        const QByteArray captured = Captured(folder);
        EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}

// "--listen" puts the server on one address (or on every IPv6 and IPv4 address with "::"): clients reach it there
// and nowhere else, and every byte they send is captured.
TEST_F(E2e, ServerMode_ListensOnTheAddressGivenAndNowhereElse) {
    struct Case {
        QString listen;
        QStringList reachable;
        QStringList refused;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("::1"), {QStringLiteral("::1")}, {QStringLiteral("127.0.0.1")}},
        {QStringLiteral("::"), {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}, {}},
        {QStringLiteral("127.0.0.3"),
         {QStringLiteral("127.0.0.3")},
         {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}},
    };
    int seed = 71;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen.toStdString());
        VantrelProcess program;
        const QString folder = program.CaptureFolder();
        const quint16 port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(program.Start({QStringLiteral("-s"), QStringLiteral("lstn"), QStringLiteral("-server"),
                                   QStringLiteral("-p"), QString::number(port), QStringLiteral("--listen"), c.listen,
                                   QStringLiteral("-d"), folder, QStringLiteral("+l"), QStringLiteral("+a")}));
        ASSERT_TRUE(program.WaitForStartup()) << program.Describe().toStdString();
        ASSERT_TRUE(program.WaitForLog(QStringLiteral(" Command line sets listen address: ") + c.listen))
            << program.Describe().toStdString();

        QByteArray sent;
        for (const QString& address : c.reachable) {
            SCOPED_TRACE(address.toStdString());
            QTcpSocket client;
            ASSERT_TRUE(Reach(client, address, port)) << program.Describe().toStdString();
            // Logged by the program, so the listener is the program's and not another process's.
            ASSERT_TRUE(
                program.WaitForLog(QStringLiteral("address: %1, port: %2").arg(address).arg(client.localPort())))
                << program.Describe().toStdString();
            const QByteArray bytes = SeededBytes(512 * 1024, seed++);
            ASSERT_TRUE(SendAndWaitUntilRead(client, bytes)) << program.Describe().toStdString();
            sent += bytes;
        }
        for (const QString& address : c.refused) {
            QTcpSocket client;
            EXPECT_FALSE(Reach(client, address, port)) << address.toStdString();
            EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError) << address.toStdString();
        }
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        EXPECT_TRUE(program.ExitedNormally());
        const QByteArray captured = Captured(folder);
        EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
        EXPECT_EQ(ReadIni(program.SettingsPath())
                      .value(QStringLiteral("vantrel_lstn"))
                      .value(QStringLiteral("listenaddress")),
                  c.listen);
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}

// A listen address that is none is refused with its value named, and the server listens where it did before.
TEST_F(E2e, ServerMode_ListenAddressThatIsNoAddressIsRefusedByName) {
    for (const QString& bad : {QStringLiteral("127.1"), QStringLiteral("station.example"), QStringLiteral("::1::2")}) {
        SCOPED_TRACE(bad.toStdString());
        VantrelProcess program;
        const quint16 port = program.StartServer({QStringLiteral("-s"), QStringLiteral("badl"),
                                                  QStringLiteral("--listen"), bad, QStringLiteral("-d"),
                                                  program.CaptureFolder(), QStringLiteral("+l"), QStringLiteral("+a")});
        ASSERT_NE(port, 0) << program.Describe().toStdString();
        EXPECT_TRUE(program.WaitForLog(QStringLiteral("?Command line refuses --listen '") + bad + u'\''))
            << program.Describe().toStdString();
        EXPECT_EQ(ReadIni(program.SettingsPath())
                      .value(QStringLiteral("vantrel_badl"))
                      .value(QStringLiteral("listenaddress")),
                  QString());
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}
