/*
 * Drives the client socket over loopback against real peers and checks the order of its events,
 * the bytes delivered and the state seen inside each handler. A recorder attached to the client
 * notes events as they fire, while small peers accept, refuse or leave an attempt pending. An
 * attempt started by Open() reports through the event loop, so tests wait for an expected event
 * and then a short quiet time for stray ones. Several tests use raw socket calls to put bytes, a
 * close or a reset in the kernel before the client has run. Error numbers and descriptor counts
 * are those of Linux.
 */
#include "TClientSocket.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/LoopbackPeers.h"
#include "uErrors.h"

namespace {

constexpr int WaitMs = 10000;
// Long enough for a stray event of a dropped attempt to show up, were there one.
constexpr int QuietMs = 200;

// The listing itself holds a descriptor open and counts it, so only the difference between two
// calls has a meaning.
int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A port on which nothing listens: connecting there is refused.
quint16 ClosedPort() {
    // The system picks a free port, and the probe stops listening as it goes out of scope, after
    // the number has been read. 0 means no port was found.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The far end of the client's connections, on loopback.
struct Peer {
    // The accepted sockets are children of the server and go with it; a test that deletes them
    // sooner must also empty the list.
    explicit Peer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
        QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this] {
            while (Server.hasPendingConnections())
                Accepted.append(Server.nextPendingConnection());
        });
        Server.listen(address, 0);
    }
    quint16 Port() const { return Server.serverPort(); }
    QTcpServer Server;
    QList<QTcpSocket*> Accepted;
};

// A listener whose accept queue is full: a new connection attempt stays pending.
struct Unanswered {
    // With a backlog of 0 Linux queues a single finished connection. The filler takes that place
    // and is never accepted, so the next attempt gets no answer. Port is set only when each step
    // has worked, so a test checks it against 0 before relying on this peer.
    Unanswered() {
        ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The bind leaves the port to the system; getsockname writes the chosen one back into
        // address, which the filler then connects to.
        if (ListenFd < 0 || ::bind(ListenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(ListenFd, 0) != 0 || ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        FillerFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FillerFd >= 0 && ::connect(FillerFd, reinterpret_cast<sockaddr*>(&address), length) == 0)
            Port = ntohs(address.sin_port);
    }
    ~Unanswered() {
        if (FillerFd >= 0)
            ::close(FillerFd);
        if (ListenFd >= 0)
            ::close(ListenFd);
    }
    // The destructor closes both descriptors, so a copy would close them a second time.
    Unanswered(const Unanswered&) = delete;
    Unanswered& operator=(const Unanswered&) = delete;
    int ListenFd = -1;
    int FillerFd = -1;
    quint16 Port = 0;
};

// The state at the moment of the call: the handler zeroes the code afterwards, and Active() can
// change once it returns.
struct ErrorSeen {
    QObject* Sender;
    TCustomWinSocket* Socket;
    TErrorEvent Kind;
    int Code;
    bool Active;
};

// Records what reaches the handlers. A lazy reader leaves the bytes in the socket until the close begins.
struct Recorder {
    // The handlers refer to both this recorder and the client. Where a test declares the recorder
    // after the client, the recorder is destroyed first; that works because destroying a client
    // fires no events, which the last test checks.
    void Attach(TClientSocket& client) {
        client.OnConnect = [this, &client](QObject*, TCustomWinSocket* socket) {
            Events << QStringLiteral("connect");
            ActiveAtConnect = client.Active();
            Connected = socket;
        };
        client.OnRead = [this](QObject*, TCustomWinSocket* socket) {
            // A lazy recorder takes nothing while the connection is up. It reads once the socket
            // no longer counts as connected, as when the peer closes, or once the test sets
            // Draining ahead of its own Close().
            if (!Lazy || Draining || !socket->Connected())
                Received += socket->ReceiveText();
        };
        client.OnError = [this, &client](QObject* sender, TCustomWinSocket* socket, TErrorEvent kind, int& code) {
            Events << QStringLiteral("error");
            // Recorded before the code is cleared. A code left standing would be logged as a
            // warning by the client.
            Errors.push_back({sender, socket, kind, code, client.Active()});
            code = 0;
        };
        client.OnDisconnect = [this, &client](QObject*, TCustomWinSocket* socket) {
            Events << QStringLiteral("disconnect");
            RemotePortAtDisconnect = socket->RemotePort();
            ActiveAtDisconnect = client.Active();
            // A copy taken now, so bytes handed over only after the disconnect would be missing
            // from it.
            ReceivedAtDisconnect = Received;
        };
    }
    QStringList Events;
    QByteArray Received;
    QByteArray ReceivedAtDisconnect;
    std::vector<ErrorSeen> Errors;
    TCustomWinSocket* Connected = nullptr;
    // This flag and the next start at the opposite of what the tests expect, so a handler that
    // never ran shows up as a failure.
    bool ActiveAtConnect = false;
    bool ActiveAtDisconnect = true;
    int RemotePortAtDisconnect = 0;
    bool Lazy = false;
    bool Draining = false;
};

// A failed query gives -1, which no check in these tests accepts.
int IntOption(qintptr descriptor, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(static_cast<int>(descriptor), level, name, &value, &length) == 0 ? value : -1;
}

// Needs a recorder that is attached and still empty. It waits for both ends, since the client's
// event and the peer's accept come separately, and an error as the first event makes it return
// false.
bool ConnectTo(TClientSocket& client, Recorder& recorder, Peer& peer,
               const QString& address = QStringLiteral("127.0.0.1")) {
    client.Address = address;
    client.Port = peer.Port();
    client.Open();
    return QTest::qWaitFor([&] { return !recorder.Events.isEmpty() && !peer.Accepted.isEmpty(); }, WaitMs) &&
           recorder.Events == QStringList{QStringLiteral("connect")};
}

TEST(ClientSocket, ReceivesEveryByteInOrderUntilThePeerCloses) {
    struct Case {
        const char* name;
        QByteArray payload;
        QString address = QStringLiteral("127.0.0.1");
    };
    // The first payload states its length of 9 because it begins with a NUL, where a length taken
    // from the C string would stop at 0.
    const std::vector<Case> cases = {
        {"NUL, CR and LF bytes", QByteArray("\0ab\r\n\0\r\n\xff", 9)},
        {"1 MiB of patterned bytes", Pattern(1 << 20, 1)},
        {"1 MiB over IPv6 loopback", Pattern(1 << 20, 2), QStringLiteral("::1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer{QHostAddress(c.address)};
        TClientSocket client;
        Recorder recorder;
        recorder.Attach(client);
        ASSERT_TRUE(ConnectTo(client, recorder, peer, c.address));
        EXPECT_TRUE(recorder.ActiveAtConnect);
        EXPECT_TRUE(client.Active());
        ASSERT_EQ(client.Socket(), recorder.Connected);
        EXPECT_EQ(client.Socket()->RemoteAddress(), c.address);
        EXPECT_EQ(client.Socket()->RemotePort(), peer.Port());
        QTcpSocket* far = peer.Accepted.first();
        // Matching ports show that the two sockets are the ends of one connection.
        EXPECT_EQ(client.Socket()->LocalPort(), far->peerPort());

        // The FIN follows the last byte at once, so the two often arrive together.
        far->write(c.payload);
        far->disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Events.size() > 1; }, WaitMs));
        EXPECT_EQ(recorder.Events, (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
        // The sizes are compared first for a readable failure; the contents go through a plain
        // bool so that a mismatch does not print a megabyte.
        EXPECT_EQ(recorder.ReceivedAtDisconnect.size(), c.payload.size());
        EXPECT_TRUE(recorder.ReceivedAtDisconnect == c.payload);
        EXPECT_FALSE(recorder.ActiveAtDisconnect);
        EXPECT_FALSE(client.Active());
        EXPECT_EQ(client.Socket(), nullptr);
    }
}

TEST(ClientSocket, BytesLeftUnreadReachTheHandlerBeforeDisconnect) {
    const QByteArray payload = Pattern(100 * 1000, 7); // below the read buffer, so all of it waits in the socket
    for (const bool peerCloses : {true, false}) {
        SCOPED_TRACE(peerCloses ? "the peer closes" : "Close() is called");
        Peer peer;
        TClientSocket client;
        Recorder recorder;
        recorder.Lazy = true;
        recorder.Attach(client);
        ASSERT_TRUE(ConnectTo(client, recorder, peer));
        QTcpSocket* far = peer.Accepted.first();
        far->write(payload);
        if (peerCloses) {
            far->disconnectFromHost();
            ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Events.size() > 1; }, WaitMs));
        } else {
            TCustomWinSocket* near = client.Socket();
            // The bytes must have arrived but still be unread, or the close would have nothing
            // left to hand over.
            ASSERT_TRUE(QTest::qWaitFor([&] { return near->Unread() == payload.size(); }, WaitMs));
            EXPECT_TRUE(recorder.Received.isEmpty());
            recorder.Draining = true;
            client.Close();
            EXPECT_FALSE(client.Active());
            char byte = 0;
            // A result of 0 means the end of the stream; without a FIN the call would give -1 at
            // once. No event loop has run since Close(), so the close itself must have sent it.
            // Peeking consumes nothing, and the peer's socket still notices the close by itself
            // below.
            EXPECT_EQ(::recv(static_cast<int>(far->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0)
                << "the close reaches the peer before Close() returns";
            EXPECT_TRUE(QTest::qWaitFor([&] { return far->state() == QAbstractSocket::UnconnectedState; }, WaitMs));
        }
        EXPECT_EQ(recorder.Events, (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
        EXPECT_TRUE(recorder.ReceivedAtDisconnect == payload);
        EXPECT_FALSE(recorder.ActiveAtDisconnect);
        EXPECT_EQ(recorder.RemotePortAtDisconnect, peer.Port());
    }
}

TEST(ClientSocket, CloseHandsOverWhatTheKernelHasAlreadyReceived) {
    struct Case {
        const char* name;
        qsizetype buffered; // read from the kernel, left in the connection's buffer by a lazy reader
        qsizetype held;     // acknowledged by the kernel and never read since
    };
    const std::vector<Case> cases = {
        {"only the kernel holds bytes", 0, 40000},
        {"the connection's buffer and the kernel hold bytes", 100000, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        TClientSocket client;
        Recorder recorder;
        recorder.Lazy = true;
        recorder.Attach(client);
        ASSERT_TRUE(ConnectTo(client, recorder, peer));
        QTcpSocket* far = peer.Accepted.first();
        // One pattern runs through both parts, so a lost, repeated or swapped part breaks the
        // comparison.
        const QByteArray payload = Pattern(c.buffered + c.held, 21);
        if (c.buffered > 0) {
            far->write(payload.left(c.buffered));
            TCustomWinSocket* near = client.Socket();
            ASSERT_TRUE(QTest::qWaitFor([&] { return near->Unread() == c.buffered; }, WaitMs));
        }
        // Goes straight to the descriptor, past the peer's own write buffer. The wait above has
        // seen the first part arrive, so it cannot be overtaken. In the second case this sends
        // bytes 100000 to 139999.
        ASSERT_TRUE(SendAndAwaitAck(far->socketDescriptor(), payload.mid(c.buffered)));
        recorder.Draining = true;
        client.Close(); // no event loop since the last bytes arrived
        // Checked without a wait: both the bytes and the disconnect must be delivered before
        // Close() returns.
        EXPECT_EQ(recorder.Events, (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
        EXPECT_EQ(recorder.ReceivedAtDisconnect.size(), payload.size());
        EXPECT_TRUE(recorder.ReceivedAtDisconnect == payload);
    }
}

TEST(ClientSocket, ConnectionTakesOneDescriptorAndProbesAnIdlePeer) {
    Peer peer;
    TClientSocket client;
    Recorder recorder;
    recorder.Attach(client);
    // Taken with the listener already open, so only the two ends of the new connection add to it.
    const int before = OpenDescriptorCount();
    ASSERT_TRUE(ConnectTo(client, recorder, peer));
    EXPECT_EQ(OpenDescriptorCount(), before + 2) << "this end and the peer's end, both in this process";
    const qintptr fd = client.Socket()->Descriptor();
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle, 0);
    EXPECT_GT(interval, 0);
    EXPECT_GT(probes, 0);
    // A silent peer is given up after the idle time plus all probes: 60 + 10 * 6, for instance,
    // would be 120 seconds, within the 300 allowed.
    EXPECT_LE(idle + interval * probes, 5 * 60) << "a dead peer is noticed within a few minutes";
}

TEST(ClientSocket, OpeningAgainTowardTheSameTargetKeepsThePendingAttempt) {
    const QByteArray data = Pattern(5000, 31);
    OneClientSource source(data);
    ASSERT_NE(source.Port, 0);
    TClientSocket client;
    Recorder recorder;
    recorder.Attach(client);
    client.Address = QStringLiteral("127.0.0.1");
    client.Port = source.Port;
    client.Open();
    client.Open(); // an automatic start runs the start twice in a row
    // Waits for at least the full size, so that surplus bytes reach the comparison below rather
    // than a time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Received.size() >= data.size(); }, WaitMs));
    EXPECT_FALSE(QTest::qWaitFor([&] { return recorder.Events.size() > 1; }, QuietMs));
    EXPECT_EQ(recorder.Events, QStringList{QStringLiteral("connect")});
    EXPECT_TRUE(recorder.Received == data);
    EXPECT_EQ(source.Connections, 1);
    EXPECT_TRUE(client.Active());
}

TEST(ClientSocket, ConnectionFailureReportsErrnoAndStaysInactive) {
    struct Case {
        const char* name;
        QString address;
        int expectedCode;
    };
    const std::vector<Case> cases = {
        {"nothing listens", QStringLiteral("127.0.0.1"), ECONNREFUSED},
        {"nothing listens on IPv6", QStringLiteral("::1"), ECONNREFUSED},
        // Linux would connect these to this machine, where the peer does listen.
        {"0.0.0.0, the any-address", QStringLiteral("0.0.0.0"), EADDRNOTAVAIL},
        {"::, the IPv6 any-address", QStringLiteral("::"), EADDRNOTAVAIL},
        {"::ffff:0.0.0.0, the mapped any-address", QStringLiteral("::ffff:0.0.0.0"), EADDRNOTAVAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listens on every local address, so a wrongly started connection to an any-address would
        // be accepted and seen.
        Peer peer{QHostAddress(QHostAddress::Any)};
        TClientSocket client;
        Recorder recorder;
        recorder.Attach(client);
        client.Address = c.address;
        // The refused cases need a port without a listener; the others get the live one, so their
        // failure can only come from the address.
        client.Port = c.expectedCode == ECONNREFUSED ? ClosedPort() : peer.Port();
        client.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Events.isEmpty(); }, WaitMs));
        EXPECT_FALSE(QTest::qWaitFor([&] { return recorder.Events.size() > 1 || !peer.Accepted.isEmpty(); }, QuietMs));
        EXPECT_EQ(recorder.Events, QStringList{QStringLiteral("error")});
        ASSERT_EQ(recorder.Errors.size(), 1u);
        EXPECT_EQ(recorder.Errors[0].Code, c.expectedCode);
        EXPECT_EQ(recorder.Errors[0].Kind, TErrorEvent::eeConnect);
        EXPECT_EQ(recorder.Errors[0].Sender, &client);
        // No connection came about, so there is no socket to pass; an error on an established
        // connection does pass one.
        EXPECT_EQ(recorder.Errors[0].Socket, nullptr);
        EXPECT_FALSE(recorder.Errors[0].Active);
        EXPECT_EQ(client.LastErrorText(), qt_error_string(c.expectedCode));
        EXPECT_FALSE(client.Active());
        EXPECT_TRUE(peer.Accepted.isEmpty());
    }
}

// An unusable target is reported by an exception from Open() itself and not through OnError. One
// client goes through all the cases, and the quiet wait at the end shows that none left an attempt
// behind. 65536 is one above the highest port and would become 0 if cut to 16 bits.
TEST(ClientSocket, AddressOrPortThatCannotBeUsedThrows) {
    struct Case {
        QString address;
        int port;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("127.0.0"), 80},     {QStringLiteral("127.0.0.256"), 80},
        {QStringLiteral("127.0.0.1.1"), 80}, {QStringLiteral("127.0.0.-1"), 80},
        {QStringLiteral("127..0.1"), 80},    {QStringLiteral(" 127.0.0.1"), 80},
        {QStringLiteral("localhost"), 80},   {QString(), 80},
        {QStringLiteral("127.0.0.1"), -1},   {QStringLiteral("127.0.0.1"), 65536},
        {QStringLiteral("1::2::3"), 80},     {QStringLiteral("[::1]"), 80},
        {QStringLiteral("::1"), 65536},      {QStringLiteral("::g"), 80},
    };
    TClientSocket client;
    Recorder recorder;
    recorder.Attach(client);
    for (const Case& c : cases) {
        client.Address = c.address;
        client.Port = c.port;
        EXPECT_THROW(client.Open(), ESocketError) << c.address.toStdString() << ':' << c.port;
    }
    EXPECT_FALSE(QTest::qWaitFor([&] { return !recorder.Events.isEmpty(); }, QuietMs));
    EXPECT_FALSE(client.Active());
}

// Opens a dead target 1000 times and then a live one: only the live connection may raise an event,
// and the descriptor count must return to where it started.
TEST(ClientSocket, ReopeningDropsEarlierAttemptsSilentlyAndLeaksNoDescriptors) {
    enum class Dropped { Refused, Unanswered, AnyAddress };
    for (const Dropped dropped : {Dropped::Refused, Dropped::Unanswered, Dropped::AnyAddress}) {
        SCOPED_TRACE(dropped == Dropped::Refused      ? "attempts refused"
                     : dropped == Dropped::Unanswered ? "attempts left unanswered"
                                                      : "attempts failing before they start");
        Unanswered unanswered;
        ASSERT_NE(unanswered.Port, 0);
        Peer live;
        TClientSocket client;
        Recorder recorder;
        recorder.Attach(client);
        client.Address = dropped == Dropped::AnyAddress ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
        client.Port = dropped == Dropped::Refused ? ClosedPort() : unanswered.Port;
        // The listeners are open by now and stay open until after the last count, so they cancel
        // out.
        const int before = OpenDescriptorCount();

        // No event loop runs in between, so results of these attempts are still undelivered when
        // the target changes.
        for (int i = 0; i < 1000; ++i)
            client.Open();
        client.Address = QStringLiteral("127.0.0.1");
        client.Port = live.Port();
        client.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Events.isEmpty() && !live.Accepted.isEmpty(); }, WaitMs));
        EXPECT_FALSE(QTest::qWaitFor([&] { return recorder.Events.size() > 1; }, QuietMs));
        EXPECT_EQ(recorder.Events, QStringList{QStringLiteral("connect")});
        EXPECT_EQ(live.Accepted.size(), 1);

        client.Close();
        EXPECT_EQ(recorder.Events, (QStringList{QStringLiteral("connect"), QStringLiteral("disconnect")}));
        // Closes the peer's ends, which belong to this process and would otherwise be counted.
        qDeleteAll(live.Accepted);
        live.Accepted.clear();
        // Objects given to deleteLater() keep their descriptors until this event is handled, so it
        // is forced before counting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
}

TEST(ClientSocket, OpenWhileConnectedDropsTheOldConnectionSilently) {
    Peer peer;
    TClientSocket client;
    Recorder recorder;
    recorder.Attach(client);
    ASSERT_TRUE(ConnectTo(client, recorder, peer));
    QTcpSocket* first = peer.Accepted.first();
    // The target is unchanged, but unlike a pending attempt an established connection is replaced.
    // The client is inactive until the new one is up.
    client.Open();
    EXPECT_FALSE(client.Active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Events.size() > 1 && peer.Accepted.size() > 1; }, WaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // Two connects in a row: the replaced connection gives no disconnect, though its peer does see
    // it close.
    EXPECT_EQ(recorder.Events, (QStringList{QStringLiteral("connect"), QStringLiteral("connect")}));
    EXPECT_TRUE(client.Active());
    EXPECT_EQ(client.Socket()->LocalPort(), peer.Accepted.last()->peerPort());
}

TEST(ClientSocket, ResetByPeerReportsErrno104ThenDisconnects) {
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
        Peer peer;
        TClientSocket client;
        Recorder recorder;
        recorder.Lazy = c.lazy;
        recorder.Attach(client);
        ASSERT_TRUE(ConnectTo(client, recorder, peer));
        QTcpSocket* far = peer.Accepted.first();
        const QByteArray stream = Pattern(c.streamed, 50);
        if (!stream.isEmpty()) {
            far->write(stream);
            // The stream must have been read in full before the next bytes go directly to the
            // descriptor, which keeps the two in order.
            ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Received.size() == stream.size(); }, WaitMs));
        }
        const QByteArray bytes = Pattern(c.acknowledged, 51);
        ASSERT_TRUE(SendAndAwaitAck(far->socketDescriptor(), bytes));
        // Lingering switched on with a time of 0 makes the close send a reset instead of a FIN.
        const linger abortive{1, 0};
        ASSERT_EQ(
            ::setsockopt(static_cast<int>(far->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive),
            0);
        far->abort();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Events.size() > 2; }, WaitMs));
        EXPECT_EQ(recorder.Events,
                  (QStringList{QStringLiteral("connect"), QStringLiteral("error"), QStringLiteral("disconnect")}));
        ASSERT_EQ(recorder.Errors.size(), 1u);
        EXPECT_EQ(recorder.Errors[0].Code, ECONNRESET);
        EXPECT_EQ(recorder.Errors[0].Kind, TErrorEvent::eeReceive);
        EXPECT_EQ(recorder.Errors[0].Socket, recorder.Connected);
        // The client still counts as active in the error handler and becomes inactive with the
        // disconnect that follows.
        EXPECT_TRUE(recorder.Errors[0].Active);
        EXPECT_FALSE(client.Active());
        EXPECT_EQ(client.LastErrorText(), qt_error_string(ECONNRESET));
        EXPECT_EQ(recorder.ReceivedAtDisconnect.size(), stream.size() + bytes.size());
        EXPECT_TRUE(recorder.ReceivedAtDisconnect == stream + bytes);
    }
}

// Kept outside the test because a Qt message handler is a plain function pointer and cannot
// capture anything.
QStringList Warnings;
void KeepWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg)
        Warnings << message;
}

TEST(ClientSocket, ErrorCodeLeftByTheHandlerIsLoggedAsWarning) {
    enum class Handler { None, KeepsCode, ClearsCode };
    struct Case {
        const char* name;
        Handler handler;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"no handler", Handler::None, true},
        {"handler keeps the code", Handler::KeepsCode, true},
        {"handler clears the code", Handler::ClearsCode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClientSocket client;
        bool done = false;
        // Without a handler nothing sets done, so that case waits for the warning itself. 111 is
        // the Linux number of a refused connection.
        if (c.handler != Handler::None)
            client.OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
                if (c.handler == Handler::ClearsCode)
                    code = 0;
                done = true;
            };
        client.Address = QStringLiteral("127.0.0.1");
        client.Port = ClosedPort();
        Warnings.clear();
        // Installed just for this attempt and put back before the checks, so warnings from
        // elsewhere are not swallowed.
        const QtMessageHandler previous = qInstallMessageHandler(KeepWarnings);
        client.Open();
        // The condition is tested between rounds of event processing and not inside the handler,
        // so what the client does as the handler returns is finished by then.
        const bool finished = QTest::qWaitFor(
            [&] { return c.handler == Handler::None ? !Warnings.filter(QStringLiteral("111")).isEmpty() : done; },
            WaitMs);
        qInstallMessageHandler(previous);
        EXPECT_TRUE(finished);
        EXPECT_EQ(Warnings.filter(QStringLiteral("111")).size(), c.warned ? 1 : 0);
    }
}

TEST(ClientSocket, DestroyingTheClientFiresNoEvents) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "bytes and close on their way" : "refusal on its way");
        Peer peer;
        // Held by pointer so that the client can be destroyed while the recorder and the peer live
        // on to notice late events.
        auto client = std::make_unique<TClientSocket>();
        Recorder recorder;
        recorder.Attach(*client);
        QTcpSocket* far = nullptr;
        if (connected) {
            ASSERT_TRUE(ConnectTo(*client, recorder, peer));
            far = peer.Accepted.first();
            far->write("late bytes");
            // Pushes the bytes into the kernel now. The event loop does not run again before the
            // client is destroyed, so it has seen neither them nor the close.
            far->flush();
            far->disconnectFromHost();
        } else {
            client->Address = QStringLiteral("127.0.0.1");
            client->Port = ClosedPort();
            client->Open();
        }
        const QStringList before = recorder.Events;
        client.reset();
        if (far) {
            // The peer reaches the unconnected state only if the destroyed client really closed
            // its end.
            EXPECT_TRUE(QTest::qWaitFor([&] { return far->state() == QAbstractSocket::UnconnectedState; }, WaitMs));
        }
        EXPECT_FALSE(QTest::qWaitFor([&] { return recorder.Events != before; }, QuietMs));
        EXPECT_EQ(recorder.Events, before);
    }
}

} // namespace
