/*
 * Exercises the listening side of the link over real loopback sockets, with the system's name
 * lookup replaced by a stub. The harness binds the server's connect, read and disconnect events to
 * the functions under test and collects the received bytes. Clients connect through it, and the
 * event loop run by qWaitFor carries the traffic, the lookups and their time-outs. The remaining
 * tests drive the listen retry with made-up times, and check the error lines and the listen
 * address on their own.
 */
#include "ServerLink.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ResolveHost.h"
#include "support/LoopbackPeers.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"

namespace {

constexpr int WaitMs = 10000;

// Stands in for the system's resolver while it lives: answers with Name after the event loop ran, or never.
struct StubResolver {
    // The lookup is installed for the whole process and captures this, so the stub must outlive
    // the clients that may ask it and cannot be copied.
    explicit StubResolver(std::optional<QString> name) : Name(std::move(name)) {
        SetReverseLookup([this](const QString& address, QObject* context, std::function<void(const QString&)> done) {
            Asked << address;
            // The answer comes through a zero timer, so never from inside the call that asked. If
            // context is destroyed first, the timer does not fire. Without a name, done is never
            // called and only the caller's time-out can end the lookup.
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
            // The time-out is read at each connect, so a test can change it for later clients
            // while earlier ones keep theirs.
            NoteServerClientConnect(socket, Fields, LookupTimeoutMs);
        };
        Server.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
            ReadServerChunk(socket, [this](const QByteArray& bytes) { Received += bytes; });
        };
        Server.OnClientDisconnect = [](QObject*, TCustomWinSocket* socket) { NoteServerClientDisconnect(socket); };
        // The port has to be set before the server is activated, which starts listening on it.
        Server.Port = FreePort();
        Server.SetActive(true);
    }
    QTcpSocket* Connect() {
        // The server is the parent and deletes the client with itself. connectToHost only begins
        // the connection, so the caller has to run the event loop before it is up.
        auto* client = new QTcpSocket(&Server);
        client->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Server.Port));
        return client;
    }
    TServerSocket Server;
    TVantrelFields Fields;
    QByteArray Received;
    // Longer than WaitMs, so a lookup does not time out during a test's wait unless the test
    // lowers this.
    int LookupTimeoutMs = 60000;
};

// The port is the client's local one, which is the remote port as the server sees it.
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
    // The order in which two sockets are read is not fixed, so the test goes by the total and the
    // count of 'A' instead of the sequence.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Received.size() == 6; }, WaitMs));
    EXPECT_EQ(link.Received.count('A'), 4);
    EXPECT_GT(link.Fields.SocketStartTime, 0);
    // Two clients from one address cause two lookups: the first, still unanswered, is not shared.
    EXPECT_EQ(resolver.Asked, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")}));
    EXPECT_TRUE(log.Matching(QStringLiteral("TCPServer connects:")).isEmpty()) << "both names are still pending";

    // A client that leaves before its name is known: its connect message comes first, with no name.
    const int portA = a->localPort();
    a->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Server.ActiveConnections() == 1; }, WaitMs));
    // The connect message held back for the name is written now, so the log never shows a client
    // leaving that had not come.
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
        // Declared last, so the server is destroyed while the stub and the log still exist.
        ServerLinkHarness link;
        QTcpSocket* a = link.Connect();
        // The connect line appears once the lookup is settled, so the client leaves with its name
        // already known and the disconnect line can show it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines.size() == 1; }, WaitMs));
        const int port = a->localPort();
        EXPECT_TRUE(log.Lines[0].endsWith(ConnectLine(c.shown, port)));
        a->disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines.size() == 2; }, WaitMs));
        EXPECT_TRUE(log.Lines[1].contains(DisconnectLine(c.shown, port)));
    }
}

TEST(ServerLink, ListenRetryTriesOncePerTimeOutAndLogsFailureAndSuccessOnce) {
    RecordingLog log;
    QTcpServer other;
    // Port 0 lets the system pick a free port, which this server then occupies so that the server
    // under test cannot have it.
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
    const QString port = QString::number(other.serverPort());
    TServerSocket server;
    SwitchServerLink(server, true, port); // the start that leaves the server deaf
    ASSERT_FALSE(server.Active());
    // Drops what the failed start logged; the steps count only lines of the retry.
    log.Lines.clear();
    const QString failed =
        QStringLiteral("?TCPServer not listening on port ") + port +
        QStringLiteral(", trying again every 20.0 seconds: ESocketError, Msg: Cannot listen on port ") + port +
        QStringLiteral(": ");
    struct Step {
        qint64 nowMs;
        bool portFree;
        bool listening;
        QString logged; // a new line starting so, or none
    };
    // The first tick only starts the clock, so with 20 s between tries the first is due at 21000
    // and not at 20999. The try at 41000 fails without a line, as the failure was logged before.
    // The port is free at 60999, but the next try is due at 61000. That makes 3 tries, and the
    // start counts as one more: 4 attempts.
    const std::vector<Step> steps = {
        {1000, false, false, {}},
        {20999, false, false, {}},
        {21000, false, false, failed},
        {41000, false, false, {}},
        {60999, true, false, {}},
        {61000, true, true, QStringLiteral("Listening on port ") + port + QStringLiteral(" after 4 attempts")},
        {81000, true, true, {}},
    };
    TServerListenRetry retry;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nowMs);
        if (step.portFree)
            other.close();
        const qsizetype before = log.Lines.size();
        retry.Tick(server, true, port, 20.0, step.nowMs);
        EXPECT_EQ(server.Active(), step.listening);
        // An empty entry means that the tick must not log.
        if (step.logged.isEmpty()) {
            EXPECT_EQ(log.Lines.size(), before);
        } else {
            ASSERT_EQ(log.Lines.size(), before + 1);
            EXPECT_TRUE(log.Lines.last().startsWith(step.logged)) << log.Lines.last().toStdString();
        }
    }
}

TEST(ServerLink, ListenRetryStartsOnlyWhileTheServerIsWanted) {
    RecordingLog log;
    const QString port = QString::number(FreePort());
    TServerSocket server;
    TServerListenRetry retry;
    retry.Tick(server, false, port, 1.0, 0);
    // 100 seconds without listening bring no try as long as the server is not wanted.
    retry.Tick(server, false, port, 1.0, 100000);
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(log.Lines.isEmpty());
    // A short time-out still leaves a second between tries.
    retry.Tick(server, true, port, 0.2, 200000);
    retry.Tick(server, true, port, 0.2, 200999);
    EXPECT_FALSE(server.Active());
    retry.Tick(server, true, port, 0.2, 201000);
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(log.Lines,
              QStringList{QStringLiteral("Listening on port ") + port + QStringLiteral(" after 2 attempts")});
}

TEST(ServerLink, SocketErrorsAreLoggedAndClearedAndAFailedAcceptNamesTheClients) {
    RecordingLog log;
    struct Case {
        TErrorEvent kind;
        int code;
        int clients;
        QString logged;
    };
    // Only the failed accept mentions the number of clients; the 3 of the first case must not show
    // up in its line.
    const std::vector<Case> cases = {
        {TErrorEvent::eeReceive, 104, 3, QStringLiteral("-TCP Server Socket error 104")},
        {TErrorEvent::eeAccept, 24, 105,
         QStringLiteral("-TCP Server Socket error 24 on accept with 105 clients; new clients wait until one leaves")},
    };
    for (const Case& c : cases) {
        // A copy, because the function sets the code it is given to 0 to mark the error as dealt
        // with.
        int code = c.code;
        LogServerSocketError(code, c.kind, c.clients);
        EXPECT_EQ(code, 0);
        // value() gives an empty string when nothing was logged, so the comparison fails instead
        // of reading outside the list.
        EXPECT_EQ(log.Lines.value(log.Lines.size() - 1), c.logged);
    }
}

} // namespace

namespace {

// Short numeric forms such as "127.1" and "1" are refused although system resolvers may read them
// as addresses, and so are host names and brackets. An empty text is valid.
TEST(ServerLink, ListenAddressTakesPlainIPv4AndIPv6AddressesOnly) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"::", true},
        {"::1", true},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"2001:db8::5", true},
        {"127.1", false},
        {"1", false},
        {"127.0.0.256", false},
        {"::1::2", false},
        {"station.example", false},
        {"[::1]", false},
    };
    // As with the other checks of typed values, an empty answer means valid.
    for (const auto& c : cases)
        EXPECT_EQ(CheckListenAddress(QString::fromLatin1(c.text)).isEmpty(), c.valid) << c.text;
}

} // namespace
