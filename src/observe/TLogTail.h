#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The latest log lines for a reader who opens the status page later. The slots are allocated once; a line
// shares the caller's text, so adding one costs no allocation unless it has to be shortened.
class TLogTail {
public:
    static constexpr int Capacity = 200;
    // A hook's output can make a line of any length; this keeps the tail's memory bounded.
    static constexpr int MaxLineLength = 2000;

    TLogTail();
    void Add(const QString& line);
    QStringList Lines() const; // oldest first
    // {"lines":[...]} with the lines oldest first.
    QByteArray Json() const;

private:
    QList<QString> FSlots;
    int FNext = 0; // the slot the next line goes to
    int FCount = 0;
};
