#pragma once

#include <QByteArray>
#include <QString>
#include <array>

constexpr int QueueSlots = 1001;

struct tPacketRecord {
    QString fn;      // capture-file name fixed at arrival
    QByteArray data; // the received bytes, unchanged
};

// Fixed ring; one slot always stays free, so at most 1000 records are held.
struct tPacketList {
    std::array<tPacketRecord, QueueSlots> V;
    qint32 InPtr = 0;
    qint32 OutPtr = 0;
    qint64 QueHolding = 0;
};

extern tPacketList PacketList;

void QueueReset();
bool QueueAdd(const QString& fn, const QByteArray& data);
// The unbroken run of records at the head bound for the head's file, joined.
bool QueueTake(QString& fn, QByteArray& data);
int QueueUsed();
int QueueFree();
qint64 QueHolding();
// True while a record bound for the file is queued.
bool QueueHolds(const QString& fn);
