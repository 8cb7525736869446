/*
 * Lets GoogleTest print Qt text values readably when an assertion fails; the overloads are global
 * like the Qt classes, so argument-dependent lookup finds them.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable failure output for Qt's text types.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[';
    for (const QString& s : l)
        *os << '"' << s.toStdString() << "\" ";
    *os << ']';
}
// Gives the full size but at most the first 32 bytes, as 64 hex digits, so unequal arrays can
// print alike.
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << "bytes(" << b.size() << ") " << b.toHex().left(64).toStdString();
}
