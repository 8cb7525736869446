/*
 * A ring of fixed slots in which FNext and FCount alone tell where the oldest line lies.
 */
#include "TLogTail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

TLogTail::TLogTail() : FSlots(Capacity) {}

void TLogTail::Add(const QString& line) {
    if (line.size() > MaxLineLength) {
        // 1999 characters and the ellipsis make exactly MaxLineLength.
        qsizetype keep = MaxLineLength - 1;
        if (line.at(keep - 1).isHighSurrogate()) // never leave half a character behind
            --keep;
        FSlots[FNext] = line.left(keep) + QChar(0x2026);
    } else
        FSlots[FNext] = line;
    FNext = (FNext + 1) % Capacity;
    if (FCount < Capacity)
        ++FCount;
}

QStringList TLogTail::Lines() const {
    QStringList lines;
    lines.reserve(FCount);
    // Once full with FNext at 3, reading starts at slot 3, the oldest; adding Capacity keeps the
    // index from going negative.
    for (int i = 0; i < FCount; ++i)
        lines.append(FSlots.at((FNext - FCount + i + Capacity) % Capacity));
    return lines;
}

QByteArray TLogTail::Json() const {
    return QJsonDocument(QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(Lines())}})
        .toJson(QJsonDocument::Compact);
}
