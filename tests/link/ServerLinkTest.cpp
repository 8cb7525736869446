#include "ServerLink.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "ResolveHost.h"
#include "support/LoopbackPeers.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"

namespace {

constexpr int WaitMs = 10000;

// Stands in for the system's resolver while it lives: answers with Name after the event loop ran, or never.
struct StubResolver {
    explicit StubResolver(std::optional<QString> name) : Name(std::move(name)) {
        SetReverseLookup([this](const QString& address, QObject* context, std::function<void(const QString&)> done) {
            Asked << address;
            if (Name)
                QTimer::singleShot(0, context, [done, name = *Name] { done(name); });
        });
    }
    ~StubResolver() { SetReverseLookup(nullptr); }
    StubResolver(const StubResolver&) = delete;
    StubResolver& operator=(const StubResolver&) = delete;
    std::optional<QString> Name;
    QStringList Asked;
};

// The server link as the window binds it, with the bytes of every client collected.
struct ServerLinkHarness {
    ServerLinkHarness() {
        Server.OnClientConnect = [this](QObject*, TCustomWinSocket* socket) {
            ServSocketClientConnect(socket, Fields, LookupTimeoutMs);
        };
        Server.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
            ServSocketClientRead(socket, [this](const QByteArray& bytes) { Received += bytes; });
        };
        Server.OnClientDisconnect = [](QObject*, TCustomWinSocket* socket) { ServSocketClientDisconnect(socket); };
        Server.Port = FreePort();
        Server.SetActive(true);
    }
    QTcpSocket* Connect() {
        auto* client = new QTcpSocket(&Server);
        client->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Server.Port));
        return client;
    }
    TServerSocket Server;
    TVantrelFields Fields;
    QByteArray Received;
    int LookupTimeoutMs = 60000;
};

QString ConnectLine(const QString& name, int port) {
    return QStringLiteral("  Remote client: '%1', address: 127.0.0.1, port: %2").arg(name).arg(port);
}
QString DisconnectLine(const QString& name, int port) {
    return QStringLiteral("Remote host: '%1', address: 127.0.0.1, port: %2").arg(name).arg(port);
}

TEST(ServerLink, ClientsAreCapturedWhileTheResolverDoesNotAnswer) {
    RecordingLog log;
    StubResolver resolver(std::nullopt);
    ServerLinkHarness link;
    ASSERT_TRUE(link.Server.Active());
    QTcpSocket* a = link.Connect();
    QTcpSocket* b = link.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Server.ActiveConnections() == 2; }, WaitMs));
    a->write("AAAA");
    b->write("BB");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Received.size() == 6; }, WaitMs));
    EXPECT_EQ(link.Received.count('A'), 4);
    EXPECT_GT(link.Fields.SocketStartTime, 0);
    EXPECT_EQ(resolver.Asked, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")}));
    EXPECT_TRUE(log.Matching(QStringLiteral("TCPServer connects:")).isEmpty()) << "both names are still pending";

    // A client that leaves before its name is known: its connect message comes first, with no name.
    const int portA = a->localPort();
    a->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Server.ActiveConnections() == 1; }, WaitMs));
    ASSERT_EQ(log.Lines.size(), 2);
    EXPECT_TRUE(log.Lines[0].startsWith(QStringLiteral("TCPServer connects:\r\n")));
    EXPECT_TRUE(log.Lines[0].endsWith(ConnectLine(QString(), portA)));
    EXPECT_TRUE(log.Lines[1].startsWith(QStringLiteral("Client disconnects from server socket.\r\n")));
    EXPECT_TRUE(log.Lines[1].contains(DisconnectLine(QString(), portA)));

    // A lookup that does not answer within its time-out gives no name.
    link.LookupTimeoutMs = 100;
    QTcpSocket* c = link.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines.size() == 3; }, WaitMs));
    EXPECT_TRUE(log.Lines[2].endsWith(ConnectLine(QString(), c->localPort())));

    // Stopping the server logs what is still pending, and no disconnect.
    link.Server.SetActive(false);
    ASSERT_EQ(log.Lines.size(), 4);
    EXPECT_TRUE(log.Lines[3].endsWith(ConnectLine(QString(), b->localPort())));
}

TEST(ServerLink, NameFoundLaterNamesTheClientInBothMessages) {
    struct Case {
        QString answer;
        QString shown;
    };
    // A resolver that finds no name answers with the address itself.
    for (const Case& c : {Case{QStringLiteral("rx1.example"), QStringLiteral("rx1.example")},
                          Case{QStringLiteral("127.0.0.1"), QString()}, Case{QString(), QString()}}) {
        SCOPED_TRACE(c.answer.toStdString());
        RecordingLog log;
        StubResolver resolver(c.answer);
        ServerLinkHarness link;
        QTcpSocket* a = link.Connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines.size() == 1; }, WaitMs));
        const int port = a->localPort();
        EXPECT_TRUE(log.Lines[0].endsWith(ConnectLine(c.shown, port)));
        a->disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines.size() == 2; }, WaitMs));
        EXPECT_TRUE(log.Lines[1].contains(DisconnectLine(c.shown, port)));
    }
}

} // namespace
