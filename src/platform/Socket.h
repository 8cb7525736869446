#pragma once

#include <QString>
#include <QtGlobal>

// Socket-level calls of the link layer, on the system's descriptors. A socket address travels as the system's
// own bytes; `sockaddr` is only ever pointed at (QHostAddress reads one). Failures leave the code in errno.

struct sockaddr;

struct TSocketAddress {
    alignas(8) unsigned char bytes[128] = {};
    int length = 0;
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(bytes); }
};

// An IPv4 address from its value in host order.
TSocketAddress IPv4SocketAddress(quint32 value);
// A numeric IPv6 address (with a zone after "%" for a link-local one); never a lookup.
bool ParseIPv6SocketAddress(const QString& text, TSocketAddress& address);
void SetSocketPort(TSocketAddress& address, quint16 port);
// The port of an IPv4 or IPv6 address.
int SocketPortOf(const sockaddr* address);
// True for an IPv4 or IPv6 address.
bool IsInternetAddress(const sockaddr* address);
// 0.0.0.0 and :: (also as ::ffff:0.0.0.0), which the system takes for this machine.
bool IsUnspecifiedAddress(const TSocketAddress& address);
bool SameSocketAddress(const TSocketAddress& a, const TSocketAddress& b);

// A non-blocking stream socket for the address's family, kept from child processes; -1 on failure.
int OpenStreamSocket(const TSocketAddress& address);
// Starts connecting; 0 when connected or under way, else the code of the failure.
int StartConnect(int fd, const TSocketAddress& address);
// The outcome of a connect that was under way: 0 when connected.
int ConnectOutcome(int fd);
bool LocalAddressOf(int fd, TSocketAddress& address);
bool PeerAddressOf(int fd, TSocketAddress& address);
// Probes a silent peer so a dead connection ends in minutes.
void KeepConnectionAlive(int fd, int idleSeconds, int intervalSeconds, int probes);

// True for the codes of a socket call that would have had to wait.
bool WouldBlock(int code);
// Reads what is there without waiting, going on after interruptions: the count, 0 at the end, -1 on failure.
qint64 ReceiveNow(int fd, char* buffer, qint64 size);
// Sends without waiting and without a broken-pipe signal: the count sent, or -1 on failure.
qint64 SendNow(int fd, const char* data, qint64 size);
// Bytes the system holds for reading; -1 when it cannot tell.
qint64 BytesWaiting(int fd);
// The connection's state as the system sees it: true once it is closed there (a reset), false otherwise or
// when it cannot tell; `known` says which.
bool ConnectionClosed(int fd, bool& known);

// Takes a waiting connection: its non-blocking descriptor kept from child processes, and its peer; -1 on
// failure.
int AcceptConnection(int listening, TSocketAddress& peer);
// True for accept failures that belong to the pending connection alone: the next one may be fine.
bool IsErrorOfThatConnection(int code);
// 0 when `count` more descriptors could be opened now, else why not (EMFILE: this process's table is full).
int DescriptorsShort(int anyDescriptor, int count);

void CloseSocket(qintptr fd);
// Closes the descriptor unless it is closed already.
void CloseSocketIfOpen(int fd);
