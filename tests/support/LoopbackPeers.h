#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

// Bytes of every value in a reproducible order, so a lost, doubled or moved byte shows.
inline QByteArray Pattern(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (char& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The server components cannot tell which port they got for 0, so they are given one that was free a moment ago.
inline quint16 FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}
