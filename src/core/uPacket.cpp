/*
 * Buffers received chunks in a fixed ring, grouped on the way out by capture file. QueueAdd fills
 * at InPtr, while QueueTake and QueueTakeRun drain from OutPtr the consecutive records sharing one
 * file name. All of them work on the global PacketList without a lock, so calls from different
 * threads must not overlap.
 */
#include "uPacket.h"

tPacketList PacketList;

namespace {
qint32 NextSlot(qint32 i) {
    return i >= QueueSlots - 1 ? 0 : i + 1;
}
} // namespace

void QueueReset() {
    for (tPacketRecord& record : PacketList.V)
        record = tPacketRecord{};
    PacketList.InPtr = 0;
    PacketList.OutPtr = 0;
    PacketList.QueHolding = 0;
}

bool QueueAdd(const QString& fn, const QByteArray& data) {
    // Equal pointers mean empty, so a chunk that would make them equal is refused: with InPtr 1000
    // and OutPtr 0 the next slot is 0.
    if (NextSlot(PacketList.InPtr) == PacketList.OutPtr)
        return false;
    tPacketRecord& slot = PacketList.V[PacketList.InPtr];
    slot.fn = fn;
    slot.data = data;
    PacketList.InPtr = NextSlot(PacketList.InPtr);
    PacketList.QueHolding += data.size();
    return true;
}

bool QueueTake(QString& fn, QByteArray& data) {
    fn.clear();
    data.clear();
    if (PacketList.OutPtr == PacketList.InPtr)
        return false;

    // Measures the run first, so the join allocates once. Names A, A, B, A give only the first
    // two, which keeps arrival order.
    qint64 joinedSize = 0;
    qint32 end = PacketList.OutPtr;
    const QString& head = PacketList.V[end].fn;
    do {
        joinedSize += PacketList.V[end].data.size();
        end = NextSlot(end);
    } while (end != PacketList.InPtr && PacketList.V[end].fn == head);

    // Copied now because head refers into a slot the loop clears.
    fn = head;
    data.reserve(joinedSize);
    while (PacketList.OutPtr != end) {
        tPacketRecord& slot = PacketList.V[PacketList.OutPtr];
        data.append(slot.data);
        PacketList.QueHolding -= slot.data.size();
        // Taken slots release their bytes at once; a full ring of large chunks is a lot of memory.
        slot = tPacketRecord{};
        PacketList.OutPtr = NextSlot(PacketList.OutPtr);
    }
    return true;
}

bool QueueTakeRun(TCaptureRun& run) {
    run = TCaptureRun{};
    if (PacketList.OutPtr == PacketList.InPtr)
        return false;
    run.fn = PacketList.V[PacketList.OutPtr].fn;
    do {
        tPacketRecord& slot = PacketList.V[PacketList.OutPtr];
        // Counted before the move empties the slot's data.
        PacketList.QueHolding -= slot.data.size();
        run.Append(std::move(slot.data));
        slot = tPacketRecord{};
        PacketList.OutPtr = NextSlot(PacketList.OutPtr);
    } while (PacketList.OutPtr != PacketList.InPtr && PacketList.V[PacketList.OutPtr].fn == run.fn);
    return true;
}

void TCaptureRun::Append(QByteArray piece) {
    bytes += piece.size();
    // An empty chunk still makes its run create the file; it needs no place of its own.
    if (!piece.isEmpty())
        pieces.push_back(std::move(piece));
}

void TCaptureRun::Append(TCaptureRun&& other) {
    // Only this run's offset survives, so the other's written bytes are cut off here; its byte
    // count already excludes them.
    if (other.offset > 0 && !other.pieces.empty())
        other.pieces.front() = other.pieces.front().mid(other.offset);
    for (QByteArray& piece : other.pieces)
        pieces.push_back(std::move(piece));
    bytes += other.bytes;
    other = TCaptureRun{};
}

// Pieces of 4 and 6 bytes with offset 1: consuming 5 drops the first and leaves offset 2, bytes 4.
void TCaptureRun::Consume(qint64 n) {
    bytes -= n;
    while (n > 0 && !pieces.empty()) {
        const qint64 left = pieces.front().size() - offset;
        if (n < left) {
            offset += n;
            return;
        }
        n -= left;
        offset = 0;
        pieces.pop_front();
    }
}

int QueueUsed() {
    int used = PacketList.InPtr - PacketList.OutPtr;
    // Negative once InPtr has wrapped: InPtr 2 and OutPtr 999 give -997 + 1001 = 4.
    return used < 0 ? used + QueueSlots : used;
}

int QueueFree() {
    return QueueSlots - QueueUsed();
}

qint64 QueHolding() {
    return PacketList.QueHolding;
}
