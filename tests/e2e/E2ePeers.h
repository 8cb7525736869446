#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback port that was free a moment ago (bound to port 0, read, closed).
quint16 FreeLoopbackPort();

// The file made or emptied, then holding exactly bytes.
bool WriteTestFile(const QString& path, const QByteArray& bytes);

// Reproducible bytes of every value for a seed, so a lost, doubled or moved byte shows.
QByteArray SeededBytes(qsizetype size, quint32 seed);

// The peer on the far side of `socket` has read every byte written to it: nothing is left in this side's
// buffers, nothing is unacknowledged, and nothing waits in the peer's receive queue. The program never
// reports each chunk it reads, so the kernel's socket tables are the one way to know it has them all.
bool PeerHasReadAll(QTcpSocket& socket);
// What the peer's kernel holds of this connection that the peer has not read yet; -1 when not found.
qint64 PeerReceiveQueue(const QTcpSocket& socket);
// Writes `bytes` and waits (bounded) until the peer has read them all.
bool SendAndWaitUntilRead(QTcpSocket& socket, const QByteArray& bytes);

// A station stand-in the program connects to in client mode: listens on a loopback port and sends
// only when told.
class LoopbackSource {
public:
    LoopbackSource();
    ~LoopbackSource();
    LoopbackSource(const LoopbackSource&) = delete;
    LoopbackSource& operator=(const LoopbackSource&) = delete;

    bool Listening() const;
    quint16 Port() const;
    int Accepted();
    // The newest connection from the `from`-th accepted on that the program still holds open, or nullptr.
    // A connection the program has given up (the earlier attempt of a double start) is at end of stream.
    QTcpSocket* LiveConnection(int from = 0);
    // Waits (bounded) for a live connection among those accepted after the first `acceptedBefore`.
    QTcpSocket* WaitForNewLiveConnection(int acceptedBefore);
    // Stops listening and closes every connection, as a station that goes away does.
    void CloseAll();
    // Listens again on the same port.
    bool Reopen();

private:
    void AcceptPending();

    QTcpServer FServer;
    quint16 FPort = 0;
    QList<QPointer<QTcpSocket>> FConnections; // every connection ever accepted, in order
};

// Connects to the program's server port on loopback, bounded.
bool ConnectToProgram(QTcpSocket& socket, quint16 port);
