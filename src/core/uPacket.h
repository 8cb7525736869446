#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <deque>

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

// Chunks bound for one capture file, in arrival order, kept as received so that they are written without
// joining them into one copy.
struct TCaptureRun {
    QString fn;
    std::deque<QByteArray> pieces;
    qint64 offset = 0; // bytes of the first piece already in the file
    qint64 bytes = 0;  // bytes still to write

    void Append(QByteArray piece);
    // Moves the other run's bytes behind this run's.
    void Append(TCaptureRun&& other);
    // Forgets the first n bytes (written or dropped); n is at most bytes.
    void Consume(qint64 n);
};

void QueueReset();
bool QueueAdd(const QString& fn, const QByteArray& data);
// The unbroken run of records at the head bound for the head's file, joined.
bool QueueTake(QString& fn, QByteArray& data);
// The same run, its chunks moved out unjoined; false with an empty run when the queue is empty.
bool QueueTakeRun(TCaptureRun& run);
int QueueUsed();
int QueueFree();
qint64 QueHolding();
