#include "TServerSocket.h"

#include <QHash>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/socket.h>
#include <vector>

#include "support/LoopbackPeers.h"
#include "uErrors.h"

namespace {

constexpr int WaitMs = 10000;

struct Seen {
    QString Event;
    int Code = 0;
    TCustomWinSocket* Socket = nullptr;
    int Connections = 0; // ActiveConnections() at that moment
};

// Records what reaches the handlers, and the bytes of each client by its port. A lazy reader leaves the
// bytes in the socket until the close begins.
struct Recorder {
    void Attach(TServerSocket& server) {
        server.OnClientConnect = [this, &server](QObject*, TCustomWinSocket* socket) {
            Events.push_back({QStringLiteral("connect"), 0, socket, server.ActiveConnections()});
            PortOf.insert(socket, socket->RemotePort());
        };
        server.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
            if (!Lazy || socket->Socket()->state() != QAbstractSocket::ConnectedState)
                Received[PortOf.value(socket)] += socket->ReceiveText();
        };
        server.OnClientError = [this, &server](QObject*, TCustomWinSocket* socket, TErrorEvent, int& code) {
            Events.push_back({QStringLiteral("error"), code, socket, server.ActiveConnections()});
            code = 0;
        };
        server.OnClientDisconnect = [this, &server](QObject*, TCustomWinSocket* socket) {
            Events.push_back({QStringLiteral("disconnect"), 0, socket, server.ActiveConnections()});
            const int port = PortOf.value(socket);
            ReceivedAtDisconnect[port] = Received.value(port);
            if (OnDisconnect)
                OnDisconnect(socket);
        };
    }
    int Count(const QString& event) const {
        int count = 0;
        for (const Seen& seen : Events)
            count += seen.Event == event ? 1 : 0;
        return count;
    }
    std::vector<Seen> Events;
    QHash<TCustomWinSocket*, int> PortOf;
    QHash<int, QByteArray> Received;
    QHash<int, QByteArray> ReceivedAtDisconnect;
    std::function<void(TCustomWinSocket*)> OnDisconnect;
    bool Lazy = false;
};

bool StartOnFreePort(TServerSocket& server) {
    server.Port = FreePort();
    if (server.Port == 0)
        return false;
    server.SetActive(true);
    return server.Active();
}

TEST(ServerSocket, TwoClientsAtOnceAreCountedAndEveryByteArrives) {
    struct Case {
        const char* name;
        qsizetype size;
        bool lazy;
    };
    const std::vector<Case> cases = {
        {"a reader that takes every byte at once, past the read buffer", 1 << 20, false},
        {"a reader that leaves the bytes until the close", 100 * 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TServerSocket server;
        Recorder recorder;
        recorder.Lazy = c.lazy;
        recorder.Attach(server);
        ASSERT_TRUE(StartOnFreePort(server));
        // A second listen on the same port would fail, so this must leave the listener alone.
        EXPECT_NO_THROW(server.SetActive(true));
        EXPECT_TRUE(server.Active());

        QTcpSocket a;
        QTcpSocket b;
        a.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
        b.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return server.ActiveConnections() == 2 && a.state() == QAbstractSocket::ConnectedState &&
                       b.state() == QAbstractSocket::ConnectedState;
            },
            WaitMs));
        ASSERT_EQ(recorder.Count(QStringLiteral("connect")), 2);
        EXPECT_EQ(recorder.Events[0].Connections, 1);
        EXPECT_EQ(recorder.Events[1].Connections, 2);

        const int portA = a.localPort();
        const int portB = b.localPort();
        const QByteArray payloadA = Pattern(c.size, 11);
        const QByteArray payloadB = Pattern(c.size, 12);
        a.write(payloadA);
        b.write(payloadB);
        a.disconnectFromHost();
        b.disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("disconnect")) == 2; }, WaitMs));
        EXPECT_EQ(recorder.Count(QStringLiteral("error")), 0);
        EXPECT_EQ(recorder.Events[2].Connections, 2);
        EXPECT_EQ(recorder.Events[3].Connections, 1);
        EXPECT_EQ(server.ActiveConnections(), 0);
        EXPECT_EQ(recorder.ReceivedAtDisconnect.value(portA).size(), payloadA.size());
        EXPECT_TRUE(recorder.ReceivedAtDisconnect.value(portA) == payloadA);
        EXPECT_TRUE(recorder.ReceivedAtDisconnect.value(portB) == payloadB);
    }
}

TEST(ServerSocket, DeactivatingClosesClientsWithoutDisconnectEvents) {
    TServerSocket server;
    Recorder recorder;
    recorder.Attach(server);
    ASSERT_TRUE(StartOnFreePort(server));
    QTcpSocket a;
    QTcpSocket b;
    a.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    b.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ActiveConnections() == 2; }, WaitMs));

    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ActiveConnections(), 0);
    for (QTcpSocket* peer : {&a, &b}) {
        char byte = 0;
        EXPECT_EQ(::recv(static_cast<int>(peer->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0)
            << "the close reaches the client before SetActive(false) returns";
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return a.state() == QAbstractSocket::UnconnectedState && b.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    EXPECT_TRUE(QTest::qWaitFor([&] { return late.error() == QAbstractSocket::ConnectionRefusedError; }, WaitMs));
    EXPECT_EQ(recorder.Count(QStringLiteral("connect")), 2);
    EXPECT_EQ(recorder.Events.size(), 2u);

    // The port is free again for the next start.
    EXPECT_NO_THROW(server.SetActive(true));
    EXPECT_TRUE(server.Active());
}

TEST(ServerSocket, ActivatingAgainOnAnotherPortThrowsAndKeepsListening) {
    TServerSocket server;
    ASSERT_TRUE(StartOnFreePort(server));
    const int listening = server.Port;
    server.Port = listening == 65535 ? listening - 1 : listening + 1;
    try {
        server.SetActive(true);
        ADD_FAILURE() << "no ESocketError";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot change the port while listening on port %1").arg(listening));
    }
    EXPECT_TRUE(server.Active());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listening));
    EXPECT_TRUE(client.waitForConnected(WaitMs));
}

TEST(ServerSocket, ListenFailureThrowsAndStaysInactive) {
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    for (const int port : {static_cast<int>(blocker.serverPort()), -1, 65536}) {
        TServerSocket server;
        server.Port = port;
        EXPECT_THROW(server.SetActive(true), ESocketError) << port;
        EXPECT_FALSE(server.Active()) << port;
    }
}

TEST(ServerSocket, DisconnectEventStillShowsTheClientDetails) {
    TServerSocket server;
    Recorder recorder;
    recorder.Attach(server);
    QStringList details;
    recorder.OnDisconnect = [&](TCustomWinSocket* socket) {
        details = {socket->LocalHost(),  socket->LocalAddress(),  QString::number(socket->LocalPort()),
                   socket->RemoteHost(), socket->RemoteAddress(), QString::number(socket->RemotePort())};
    };
    ASSERT_TRUE(StartOnFreePort(server));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ActiveConnections() == 1; }, WaitMs));
    const int clientPort = client.localPort();
    client.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !details.isEmpty(); }, WaitMs));
    EXPECT_EQ(details,
              (QStringList{QHostInfo::localHostName(), QStringLiteral("127.0.0.1"), QString::number(server.Port),
                           QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QString::number(clientPort)}));
    EXPECT_EQ(server.ActiveConnections(), 0);
}

TEST(ServerSocket, ResetClientReportsErrno104ThenDisconnects) {
    TServerSocket server;
    Recorder recorder;
    recorder.Attach(server);
    ASSERT_TRUE(StartOnFreePort(server));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.ActiveConnections() == 1 && client.state() == QAbstractSocket::ConnectedState; }, WaitMs));
    const linger abortive{1, 0};
    ASSERT_EQ(
        ::setsockopt(static_cast<int>(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive),
        0);
    client.abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("disconnect")) == 1; }, WaitMs));
    ASSERT_EQ(recorder.Events.size(), 3u);
    EXPECT_EQ(recorder.Events[1].Event, QStringLiteral("error"));
    EXPECT_EQ(recorder.Events[1].Code, ECONNRESET);
    EXPECT_EQ(recorder.Events[1].Socket, recorder.Events[0].Socket);
    EXPECT_EQ(recorder.Events[2].Event, QStringLiteral("disconnect"));
    EXPECT_EQ(server.ActiveConnections(), 0);
}

} // namespace
