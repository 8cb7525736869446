#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "E2eFixture.h"
#include "NeedsRoot.h"

namespace {

QStringList SiteArgs(const QString& site, const QString& folder) {
    return {QStringLiteral("-s"), site, QStringLiteral("-d"), folder, QStringLiteral("+l"), QStringLiteral("+a")};
}

bool WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A name server that takes every question and never answers: a UDP socket on port 53 of a loopback address
// nothing else uses. Without it the kernel would refuse the questions and the resolver would give up at once.
class SilentNameServer {
public:
    bool Bind() {
        for (const char* address : {"127.83.41.7", "127.83.41.8", "127.83.52.9", "127.91.17.3"}) {
            if (FSocket.bind(QHostAddress(QString::fromLatin1(address)), 53)) {
                FAddress = QString::fromLatin1(address);
                return true;
            }
        }
        return false;
    }
    const QString& Address() const { return FAddress; }
    bool Asked() const { return FSocket.hasPendingDatagrams(); }

private:
    QUdpSocket FSocket;
    QString FAddress;
};

// The program sees its own resolver settings, hosts file and name-service order through bind mounts in a private
// mount namespace; the rest of the machine keeps its own.
void ResolveThrough(VantrelProcess& vantrel, const QTemporaryDir& dir, const QString& nameServer) {
    const QString resolv = dir.filePath(QStringLiteral("resolv.conf"));
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    const QString nsswitch = dir.filePath(QStringLiteral("nsswitch.conf"));
    ASSERT_TRUE(WriteFile(resolv, "nameserver " + nameServer.toLatin1() + "\noptions timeout:30 attempts:5\n"));
    ASSERT_TRUE(WriteFile(hosts, "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"));
    ASSERT_TRUE(WriteFile(nsswitch, "hosts: files dns\n"));
    vantrel.SetLauncher(QStringLiteral("unshare"),
                        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/hosts && "
                                        "mount --bind \"$3\" /etc/nsswitch.conf && shift 3 && exec \"$@\""),
                         QStringLiteral("sh"), resolv, hosts, nsswitch});
}

} // namespace

// Each connection has its peer's name looked up. With a resolver that never answers (a dead name server and
// "timeout:30 attempts:5"), that lookup would take minutes; a stop must not wait for it.
TEST_F(E2e, ServerMode_StopDoesNotWaitForAReverseLookupTheResolverNeverAnswers) {
    for (const QString& why : {WhyNoPrivateMounts(), WhyNoPrivilegedPort(53)})
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.Bind()) << "no loopback address free for a name server on port 53";
    QTemporaryDir etc;
    ASSERT_TRUE(etc.isValid());
    ResolveThrough(vantrel, etc, nameServer.Address());
    const QString folder = vantrel.CaptureFolder();
    const quint16 port = vantrel.StartServer(SiteArgs(QStringLiteral("rslv"), folder));
    ASSERT_NE(port, 0) << Describe();

    // From a loopback address the hosts file does not name, so the question goes to the name server.
    QTcpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return sender.state() == QAbstractSocket::ConnectedState; })) << Describe();
    const QByteArray sent = SeededBytes(200 * 1000, 121);
    ASSERT_TRUE(SendAndWaitUntilRead(sender, sent)) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return nameServer.Asked(); }))
        << "the program never asked the name server" << Describe();
    // Its connect message does not wait for the name either.
    ASSERT_TRUE(vantrel.WaitForLog(QStringLiteral("  Remote client: '', address: 127.0.0.2, port: ") +
                                   QString::number(sender.localPort())))
        << Describe();

    vantrel.Signal(SIGTERM);
    // Waiting for the lookup took about 150 s here; with the lookup abandoned the stop is a matter of seconds.
    ASSERT_TRUE(vantrel.WaitForExit(20000)) << "still running 20 s after SIGTERM" << Describe();
    EXPECT_TRUE(vantrel.ExitedNormally()) << Describe();
    EXPECT_EQ(vantrel.ExitCode(), 0) << Describe();
    const QByteArray captured = Captured(folder);
    EXPECT_TRUE(captured == sent) << FirstDifference(captured, sent);
}
