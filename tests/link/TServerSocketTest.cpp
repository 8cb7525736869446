/*
 * Runs a TServerSocket against real clients on the loopback address and checks which events reach
 * its handlers, in what order and with which bytes. A Recorder is attached before the server
 * starts, so that the first connect is already seen; the test then drives the client ends and
 * turns the Qt event loop with QTest::qWaitFor until the expected events are there. Clients are
 * QTcpSockets where ordinary traffic is enough, and plain descriptors where the test needs control
 * over resets or over the process's descriptor table. The later assertions read the recorded
 * events by index, so the order of arrival is part of what is checked.
 */
#include "TServerSocket.h"

#include <QFile>
#include <QHash>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ServerLink.h"
#include "support/LoopbackPeers.h"
#include "uErrors.h"

namespace {

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so only a failing
// test spends the full ten seconds.
constexpr int WaitMs = 10000;

// One handler call. Code stays 0 for connects and disconnects, and Socket is null for an error
// that belongs to no client, such as a failed accept.
struct Seen {
    QString Event;
    int Code = 0;
    TCustomWinSocket* Socket = nullptr;
    int Connections = 0; // ActiveConnections() at that moment
};

// Records what reaches the handlers, and the bytes of each client by its port. A lazy reader leaves the
// bytes in the socket until the close begins.
struct Recorder {
    // The handlers capture this recorder and the server by address, so neither may move or be
    // copied while events can arrive. A test that needs its own connect handler must save the one
    // set here and call it from the new one, or nothing is recorded for that client.
    void Attach(TServerSocket& server) {
        server.OnClientConnect = [this, &server](QObject*, TCustomWinSocket* socket) {
            Events.push_back({QStringLiteral("connect"), 0, socket, server.ActiveConnections()});
            // The port is the link between both ends: the server side knows a client by its socket
            // pointer, the test knows it by localPort().
            PortOf.insert(socket, socket->RemotePort());
        };
        server.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
            // An eager reader takes the bytes on every call. A lazy one returns without reading
            // while Connected() is true, so its first read is the one made once the close has
            // begun.
            if (!Lazy || !socket->Connected())
                Received[PortOf.value(socket)] += socket->ReceiveText();
        };
        server.OnClientError = [this, &server](QObject*, TCustomWinSocket* socket, TErrorEvent, int& code) {
            // The code is copied into the event before the handler sets it to 0 through the
            // reference; the other way round every recorded error would read 0.
            Events.push_back({QStringLiteral("error"), code, socket, server.ActiveConnections()});
            code = 0;
        };
        server.OnClientDisconnect = [this, &server](QObject*, TCustomWinSocket* socket) {
            Events.push_back({QStringLiteral("disconnect"), 0, socket, server.ActiveConnections()});
            const int port = PortOf.value(socket);
            // A copy taken at this moment. Bytes handed over after the disconnect event would be
            // in Received but not here, so comparing this copy proves that the data came first.
            ReceivedAtDisconnect[port] = Received.value(port);
            // Runs after the event is stored. The check is needed because calling an empty
            // std::function throws.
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
    // In order of arrival. Tests index it directly, so they first assert that enough events are
    // there.
    std::vector<Seen> Events;
    // Entries stay after a disconnect, and the pointer serves only as a key. A later client whose
    // socket lands at the same address overwrites the old entry.
    QHash<TCustomWinSocket*, int> PortOf;
    QHash<int, QByteArray> Received;
    QHash<int, QByteArray> ReceivedAtDisconnect;
    std::function<void(TCustomWinSocket*)> OnDisconnect;
    // Read on every call of the read handler, so it has to be set before the client sends.
    bool Lazy = false;
};

// The directory iterator holds a descriptor of its own while it counts, so the result is one too
// high. The extra one cancels out when two counts are compared.
int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Gives -1 when the option cannot be read. The callers expect 1 or a value above 0, so a failed
// query fails the test instead of passing unnoticed.
int IntOption(qintptr descriptor, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(static_cast<int>(descriptor), level, name, &value, &length) == 0 ? value : -1;
}

// Lowers the soft limit on open descriptors for one test and restores it afterwards.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        Ok = ::getrlimit(RLIMIT_NOFILE, &FSaved) == 0;
        // Starting from a copy keeps the hard limit as it was. Lowering that too could not be
        // undone by an ordinary process, while the soft limit may be raised again up to it.
        rlimit lowered = FSaved;
        lowered.rlim_cur = soft;
        // Lowering the limit closes nothing: descriptors already above it keep working, and only
        // new ones are refused.
        Ok = Ok && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Being in the destructor, this also runs when a failed ASSERT leaves the test early, so the
    // lowered limit does not spill into the tests that follow.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool Ok = false;

private:
    rlimit FSaved{};
};

// A loopback client whose descriptor sits far above the lowered limit, so the test's own ends take no slot of the
// table that the server fills.
struct HighClient {
    explicit HighClient(int atOrAbove) {
        const int low = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (low >= 0) {
            // Takes the lowest free number at or above atOrAbove, after which the low original is
            // closed. This must happen before the limit is lowered, because fcntl refuses a start
            // number at or beyond the soft limit. Fd stays -1 if either call fails.
            Fd = ::fcntl(low, F_DUPFD_CLOEXEC, atOrAbove);
            ::close(low);
        }
    }
    ~HighClient() { Close(); }
    HighClient(const HighClient&) = delete;
    HighClient& operator=(const HighClient&) = delete;
    bool Connect(int port) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<quint16>(port));
        // The socket does not block, so EINPROGRESS counts as success: true means that the attempt
        // has started, not that the server has accepted it.
        return Fd >= 0 && (::connect(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                           errno == EINPROGRESS);
    }
    int LocalPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // After Close() the descriptor is -1, getsockname fails and the result is 0, which matches
        // no connected client's port.
        return ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
    }
    void Close() {
        // Fd becomes -1 before the close, so the destructor does nothing after an explicit
        // Close(). A second close could otherwise hit an unrelated descriptor that had been given
        // the same number.
        if (Fd >= 0)
            ::close(std::exchange(Fd, -1));
    }
    int Fd = -1;
};

bool StartOnFreePort(TServerSocket& server) {
    // The chosen number stays in server.Port, where the tests read it to know where to connect.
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
    // The first case sends 1 << 20 = 1,048,576 bytes per client, the second 100,000 bytes that
    // stay unread until the client closes.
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
        // Both ends are waited for. The server can count a client before that client's QTcpSocket
        // has processed its own connect, and localPort() below is needed from a connected socket.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return server.ActiveConnections() == 2 && a.state() == QAbstractSocket::ConnectedState &&
                       b.state() == QAbstractSocket::ConnectedState;
            },
            WaitMs));
        ASSERT_EQ(recorder.Count(QStringLiteral("connect")), 2);
        // A client is already counted when its connect handler runs, so the two handlers see 1 and
        // then 2.
        EXPECT_EQ(recorder.Events[0].Connections, 1);
        EXPECT_EQ(recorder.Events[1].Connections, 2);

        const int portA = a.localPort();
        const int portB = b.localPort();
        const QByteArray payloadA = Pattern(c.size, 11);
        const QByteArray payloadB = Pattern(c.size, 12);
        a.write(payloadA);
        b.write(payloadB);
        // disconnectFromHost() lets the bytes queued by write() go out first, so the end of the
        // stream follows the last payload byte.
        a.disconnectFromHost();
        b.disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("disconnect")) == 2; }, WaitMs));
        EXPECT_EQ(recorder.Count(QStringLiteral("error")), 0);
        // With two connects and no errors, the disconnects are events 2 and 3. A leaving client is
        // still counted inside its own handler: the first sees 2, the second 1, and the count is 0
        // only afterwards.
        EXPECT_EQ(recorder.Events[2].Connections, 2);
        EXPECT_EQ(recorder.Events[3].Connections, 1);
        EXPECT_EQ(server.ActiveConnections(), 0);
        // The size is compared separately so that a shortfall is printed as a number; the content
        // check below only prints true or false rather than a megabyte of data.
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

    // Called directly, with no turn of the event loop before the checks on the client descriptors,
    // so a close that was merely scheduled would be noticed.
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ActiveConnections(), 0);
    for (QTcpSocket* peer : {&a, &b}) {
        char byte = 0;
        // A result of 0 means that the end of the stream has arrived, whereas a connection that is
        // still open with nothing to read gives -1. MSG_PEEK and MSG_DONTWAIT keep the check from
        // blocking or disturbing the QTcpSocket that owns the descriptor.
        EXPECT_EQ(::recv(static_cast<int>(peer->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0)
            << "the close reaches the client before SetActive(false) returns";
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return a.state() == QAbstractSocket::UnconnectedState && b.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs));
    // A refused connection shows that the listener itself is gone, not just its clients.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    EXPECT_TRUE(QTest::qWaitFor([&] { return late.error() == QAbstractSocket::ConnectionRefusedError; }, WaitMs));
    EXPECT_EQ(recorder.Count(QStringLiteral("connect")), 2);
    // Only the two connects are on record: stopping the server raised neither a disconnect nor an
    // error for the clients it closed.
    EXPECT_EQ(recorder.Events.size(), 2u);

    // The port is free again for the next start.
    EXPECT_NO_THROW(server.SetActive(true));
    EXPECT_TRUE(server.Active());
}

TEST(ServerSocket, ActivatingAgainOnAnotherPortThrowsAndKeepsListening) {
    TServerSocket server;
    ASSERT_TRUE(StartOnFreePort(server));
    const int listening = server.Port;
    // Keeps the new number a valid port, so that the failure can only come from the change itself:
    // 40000 becomes 40001, but 65535 becomes 65534 because 65536 is out of range.
    server.Port = listening == 65535 ? listening - 1 : listening + 1;
    try {
        server.SetActive(true);
        ADD_FAILURE() << "no ESocketError";
    } catch (const ESocketError& e) {
        // The message carries the port still in use, not the one just written to Port.
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot change the port while listening on port %1").arg(listening));
    }
    EXPECT_TRUE(server.Active());
    QTcpSocket client;
    // Uses the saved number, since server.Port now holds the rejected one.
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listening));
    EXPECT_TRUE(client.waitForConnected(WaitMs));
}

TEST(ServerSocket, ListenFailureThrowsAndStaysInactive) {
    QTcpServer blocker;
    // Port 0 lets the system choose. The blocker listens through the whole loop, so its port is
    // still taken when the server tries it.
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    // Besides the taken port, one value on each side of 0 to 65535. Cut to 16 bits, -1 would
    // become 65535 and 65536 would become 0, and the server could then listen on a port nobody
    // asked for.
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
    // All six values are read inside the disconnect handler, the last moment at which the test
    // looks at the socket. A filled list is also what ends the wait below.
    recorder.OnDisconnect = [&](TCustomWinSocket* socket) {
        details = {socket->LocalHost(),  socket->LocalAddress(),  QString::number(socket->LocalPort()),
                   socket->RemoteHost(), socket->RemoteAddress(), QString::number(socket->RemotePort())};
    };
    // The remote name comes from the system's resolver, through the hosts file every install has.
    bool named = false;
    // A copy of the recorder's handler, taken before it is replaced. The new handler refers to it
    // by reference, so both must live as long as clients can connect.
    const TSocketNotifyEvent recordConnect = server.OnClientConnect;
    server.OnClientConnect = [&](QObject* sender, TCustomWinSocket* socket) {
        recordConnect(sender, socket);
        // The name is empty until a lookup has finished. The lookup does not block the handler: it
        // is still pending right after the call, and the callback reports the end later.
        EXPECT_TRUE(socket->RemoteHost().isEmpty());
        socket->LookupRemoteHost(WaitMs, [&] { named = true; });
        EXPECT_TRUE(socket->RemoteHostPending());
    };
    ASSERT_TRUE(StartOnFreePort(server));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    // Closing before the lookup has finished could leave the remote name empty in the details, so
    // the test waits for it as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ActiveConnections() == 1 && named; }, WaitMs));
    // Saved now because localPort() gives 0 once the client socket has disconnected.
    const int clientPort = client.localPort();
    client.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !details.isEmpty(); }, WaitMs));
    EXPECT_EQ(details,
              (QStringList{QHostInfo::localHostName(), QStringLiteral("127.0.0.1"), QString::number(server.Port),
                           QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QString::number(clientPort)}));
    EXPECT_EQ(server.ActiveConnections(), 0);
}

TEST(ServerSocket, ResetClientReportsErrno104ThenDisconnects) {
    // Bytes ahead of the reset are still delivered, before the error: read as they came, or left by a lazy reader.
    struct Case {
        const char* name;
        qsizetype acknowledged; // sent and acknowledged just before the reset
        qsizetype streamed;     // sent first and taken by the reader while the stream ran
        bool lazy;
    };
    const std::vector<Case> cases = {
        {"nothing sent", 0, 0, false},
        {"bytes just before the reset", 30000, 0, false},
        {"bytes a lazy reader left unread", 30000, 0, true},
        {"a reset during a stream of many reads", 30000, 3 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TServerSocket server;
        Recorder recorder;
        recorder.Lazy = c.lazy;
        recorder.Attach(server);
        ASSERT_TRUE(StartOnFreePort(server));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.ActiveConnections() == 1 && client.state() == QAbstractSocket::ConnectedState; },
            WaitMs));
        const int port = client.localPort();
        // The last case streams 3 << 20 = 3,145,728 bytes and then sends 30,000 more, so 3,175,728
        // bytes must have been handed over by the disconnect.
        const QByteArray stream = Pattern(c.streamed, 53);
        if (!stream.isEmpty()) {
            client.write(stream);
            // The reset throws away whatever the client has not sent yet, so the stream must have
            // arrived completely first. This works only with an eager reader; a lazy one would
            // leave Received empty and the wait would time out.
            ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Received.value(port).size() == stream.size(); }, WaitMs));
        }
        const QByteArray bytes = Pattern(c.acknowledged, 52);
        // Once acknowledged, the bytes are held on the server's side of the connection, so the
        // reset cannot take them back from the client's send queue.
        ASSERT_TRUE(SendAndAwaitAck(client.socketDescriptor(), bytes));
        // Lingering switched on with a time of 0 makes the close send a reset instead of an
        // orderly end of stream.
        const linger abortive{1, 0};
        ASSERT_EQ(::setsockopt(static_cast<int>(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                               sizeof abortive),
                  0);
        client.abort();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("disconnect")) == 1; }, WaitMs));
        // Exactly connect, error and disconnect, which also makes the indexes below valid.
        // ECONNRESET is the 104 of the test's name on Linux.
        ASSERT_EQ(recorder.Events.size(), 3u);
        EXPECT_EQ(recorder.Events[1].Event, QStringLiteral("error"));
        EXPECT_EQ(recorder.Events[1].Code, ECONNRESET);
        EXPECT_EQ(recorder.Events[1].Socket, recorder.Events[0].Socket);
        EXPECT_EQ(recorder.Events[2].Event, QStringLiteral("disconnect"));
        EXPECT_EQ(server.ActiveConnections(), 0);
        EXPECT_EQ(recorder.ReceivedAtDisconnect.value(port).size(), stream.size() + bytes.size());
        EXPECT_TRUE(recorder.ReceivedAtDisconnect.value(port) == stream + bytes);
    }
}

// Stopping must read what is waiting on each connection and pass it to the read handler before
// closing. The test therefore sends, waits for the acknowledgement and stops the server at once.
TEST(ServerSocket, StoppingHandsOverWhatEachClientHasSent) {
    TServerSocket server;
    Recorder recorder;
    recorder.Attach(server);
    ASSERT_TRUE(StartOnFreePort(server));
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
    const QByteArray payloadA = Pattern(40000, 41);
    const QByteArray payloadB = Pattern(30000, 42);
    ASSERT_TRUE(SendAndAwaitAck(a.socketDescriptor(), payloadA));
    ASSERT_TRUE(SendAndAwaitAck(b.socketDescriptor(), payloadB));
    server.SetActive(false); // no event loop since the bytes arrived
    // Looks in Received and not in ReceivedAtDisconnect, since stopping raises no disconnect event
    // that would fill the latter.
    EXPECT_TRUE(recorder.Received.value(a.localPort()) == payloadA);
    EXPECT_TRUE(recorder.Received.value(b.localPort()) == payloadB);
    EXPECT_EQ(recorder.Count(QStringLiteral("disconnect")), 0);
    EXPECT_EQ(server.ActiveConnections(), 0);
}

TEST(ServerSocket, EachClientTakesOneDescriptorAndProbesAnIdlePeer) {
    TServerSocket server;
    Recorder recorder;
    recorder.Attach(server);
    ASSERT_TRUE(StartOnFreePort(server));
    // Counted after the start, so the listener and whatever else the server opened are already
    // part of the base value.
    const int before = OpenDescriptorCount();
    QTcpSocket clients[3];
    for (QTcpSocket& client : clients)
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ActiveConnections() == 3; }, WaitMs));
    // Three clients with two ends each make 6. A further descriptor per client, such as a
    // duplicate or a timer, would show up as 9.
    EXPECT_EQ(OpenDescriptorCount(), before + 6) << "each client's two ends, both in this process";
    for (const Seen& seen : recorder.Events) {
        const qintptr fd = seen.Socket->Descriptor();
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        const int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
        const int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
        const int probes = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
        EXPECT_GT(idle, 0);
        EXPECT_GT(interval, 0);
        EXPECT_GT(probes, 0);
        // A silent peer is given up after the idle time plus all unanswered probes. With 60
        // seconds idle and 6 probes 10 seconds apart, for example, that is 60 + 10 * 6 = 120
        // seconds, under the limit of 300.
        EXPECT_LE(idle + interval * probes, 5 * 60) << "a dead peer is noticed within a few minutes";
    }
}

TEST(ServerSocket, FullDescriptorTablePausesAcceptingOnceAndKeepsRoomForFiles) {
    constexpr int Clients = 60;
    constexpr int Room = 40; // free slots under the lowered limit: fewer than the clients
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TServerSocket server;
    Recorder recorder;
    recorder.Attach(server);
    ASSERT_TRUE(StartOnFreePort(server));
    const int used = OpenDescriptorCount();
    std::vector<std::unique_ptr<HighClient>> clients;
    for (int i = 0; i < Clients; ++i) {
        // With 20 descriptors in use, the limit becomes 60 and the clients get numbers from 260
        // up. They are made before the limit is lowered, as such numbers could not be handed out
        // afterwards.
        clients.push_back(std::make_unique<HighClient>(used + Room + 200));
        ASSERT_GE(clients.back()->Fd, used + Room + 200);
    }
    {
        // The inner block bounds the lowered limit; the clients outlive it and are closed under
        // the normal one.
        DescriptorLimit limit(static_cast<rlim_t>(used + Room));
        ASSERT_TRUE(limit.Ok);
        for (const auto& client : clients)
            ASSERT_TRUE(client->Connect(server.Port));

        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("error")) > 0; }, WaitMs))
            << "running out of descriptors is reported";
        QTest::qWait(1500); // a retry of the paused accept falls into this wait
        const int accepted = recorder.Count(QStringLiteral("connect"));
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, Clients);
        EXPECT_EQ(server.ActiveConnections(), accepted);
        // One error despite the retries during the wait: the server reports the change to full,
        // not every failed attempt.
        ASSERT_EQ(recorder.Count(QStringLiteral("error")), 1);
        const auto report = std::find_if(recorder.Events.begin(), recorder.Events.end(),
                                         [](const Seen& seen) { return seen.Event == QStringLiteral("error"); });
        // EMFILE is the limit of this process, not of the whole system. The socket is null because
        // the failure belongs to the listener, and the clients already accepted stay counted.
        EXPECT_EQ(report->Code, EMFILE);
        EXPECT_EQ(report->Socket, nullptr);
        EXPECT_EQ(report->Connections, accepted);

        // The capture file and the log file can still be opened while the server is full.
        for (const char* name : {"/abcd.cap", "/abcd.log"}) {
            const QByteArray path = QFile::encodeName(folder.path() + QString::fromLatin1(name));
            // open() is bound by the same soft limit, so it succeeds only if the server stopped
            // accepting before it had used the last slot.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
        }

        // A client that leaves frees its descriptor for one that waits.
        const int leaving = recorder.PortOf.values().constFirst();
        const auto gone = std::find_if(clients.begin(), clients.end(),
                                       [&](const auto& client) { return client->LocalPort() == leaving; });
        ASSERT_NE(gone, clients.end());
        (*gone)->Close();
        // One leaves and one waiting client takes its place: if 35 were accepted, there are now 36
        // connects in total but still 35 active connections.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("connect")) == accepted + 1; }, WaitMs));
        EXPECT_EQ(recorder.Count(QStringLiteral("disconnect")), 1);
        EXPECT_EQ(server.ActiveConnections(), accepted);
        QTest::qWait(1500);
        EXPECT_EQ(recorder.Count(QStringLiteral("error")), 1) << "reported once while it stays full";
        EXPECT_EQ(recorder.Count(QStringLiteral("connect")), accepted + 1);
    }
    // Closes the remaining client ends, those not yet accepted included, so the count has to come
    // down to 0.
    clients.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.ActiveConnections() == 0; }, WaitMs));
}

} // namespace

// A sender that resets its connection before it is accepted, or right after, is still named by the address and
// port it came from: in the handlers and in both log messages, never as an empty address with port 0.
TEST(ServerSocket, AResetConnectionKeepsThePeerTakenAtAccept) {
    for (const bool beforeAccept : {true, false}) {
        SCOPED_TRACE(beforeAccept ? "reset before the accept" : "reset after the accept");
        TServerSocket server;
        Recorder recorder;
        recorder.Attach(server);
        QStringList seen;
        const TSocketNotifyEvent recordConnect = server.OnClientConnect;
        server.OnClientConnect = [&](QObject* sender, TCustomWinSocket* socket) {
            recordConnect(sender, socket);
            // Each handler adds two entries, the peer and then the log message, so connect fills 0
            // and 1 and disconnect fills 2 and 3.
            seen << socket->RemoteAddress() + QLatin1Char(':') + QString::number(socket->RemotePort())
                 << ServerConnectMessage(socket);
        };
        recorder.OnDisconnect = [&](TCustomWinSocket* socket) {
            seen << socket->RemoteAddress() + QLatin1Char(':') + QString::number(socket->RemotePort())
                 << ServerDisconnectMessage(socket);
        };
        ASSERT_TRUE(StartOnFreePort(server));
        // A blocking socket: connect() returns with the connection made, although the server has
        // not yet had a turn of the event loop to accept it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<quint16>(server.Port));
        // On loopback the kernel completes the handshake at once: the connection waits in the listen queue.
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // The client's own port is read here because it can no longer be asked for after the
        // close.
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
        const QString peer = QStringLiteral("127.0.0.1:") + QString::number(ntohs(local.sin_port));
        // In the first round nothing runs the event loop before the reset, so the server accepts a
        // connection that is already dead. The system no longer names a peer for such a socket,
        // which is why the address has to come from the accept itself.
        if (!beforeAccept) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("connect")) == 1; }, WaitMs));
        }
        const linger abortive{1, 0};
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        ::close(fd);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Count(QStringLiteral("disconnect")) == 1; }, WaitMs));
        ASSERT_EQ(seen.size(), 4);
        EXPECT_EQ(seen[0], peer);
        EXPECT_EQ(seen[2], peer);
        const QString named = QStringLiteral("address: 127.0.0.1, port: ") + peer.mid(10);
        for (const QString& message : {seen[1], seen[3]}) {
            EXPECT_TRUE(message.contains(named)) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("address: , port: 0"))) << message.toStdString();
        }
    }
}

// Where even the accept gave no peer, the messages say it is not known.
TEST(ServerSocket, APeerNotKnownIsSaidToBeSo) {
    // A socket that was never connected has no peer, which gives the messages nothing to name.
    TCustomWinSocket unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), nullptr);
    ASSERT_GE(unconnected.Descriptor(), 0);
    for (const QString& message :
         {ServerConnectMessage(&unconnected), ServerDisconnectMessage(&unconnected), PeerText(&unconnected)}) {
        // The wording must say so openly; the checks after it reject the forms that an empty name,
        // an empty address or port 0 would produce if simply pasted in.
        EXPECT_TRUE(message.contains(QStringLiteral("address not known"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Remote client: '', address: ,"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral(", port 0"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Remote host: '', address: ,"))) << message.toStdString();
    }
}
