#pragma once

#include <QByteArray>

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
