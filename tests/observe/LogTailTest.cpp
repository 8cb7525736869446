/*
 * Checks that TLogTail keeps the latest 200 lines, oldest first, cuts overlong ones, and gives the
 * same lines through Json() as through Lines(). The JSON is read back with Qt's parser, so the
 * tests judge what a reader receives and not how it was escaped.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "TLogTail.h"
#include "support/QtPrinters.h"

namespace {
// The end is not included: Numbered(1, 201) gives 200 lines, and equal bounds give none.
QStringList Numbered(int from, int to) {
    QStringList lines;
    for (int i = from; i < to; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines;
}

QStringList FromJson(const QByteArray& json) {
    // A parse error is recorded as a failure but does not stop the test; the list then comes back
    // empty.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    QStringList lines;
    for (const QJsonValue& line : doc.object().value(QStringLiteral("lines")).toArray())
        lines.append(line.toString());
    return lines;
}
} // namespace

TEST(LogTail, KeepsTheLatestLinesOldestFirstAcrossWraps) {
    struct Case {
        int added;
        int firstKept;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {199, 0}, {200, 0}, {201, 1}, {399, 199}, {400, 200}, {1234, 1034}};
    for (const Case& c : cases) {
        TLogTail tail;
        for (const QString& line : Numbered(0, c.added))
            tail.Add(line);
        const QStringList expected = Numbered(c.firstKept, c.added);
        EXPECT_EQ(tail.Lines(), expected) << "after " << c.added << " lines";
        EXPECT_EQ(FromJson(tail.Json()), expected) << "after " << c.added << " lines";
    }
}

TEST(LogTail, JsonCarriesEveryLineExactlyWhateverItHolds) {
    const QStringList lines = {
        QStringLiteral("<script>alert(1)</script> & <b>bold</b>"),
        QStringLiteral("a \"quoted\" name and a back\\slash"),
        QStringLiteral("tab\there, bell\x07, escape\x1b[0m, NUL follows:") + QChar(0),
        QStringLiteral("two\r\nlines"),
        QStringLiteral("Größe ✓ ") + QString::fromUcs4(U"\U0001F6F0"),
        QString(),
    };
    TLogTail tail;
    for (const QString& line : lines)
        tail.Add(line);
    const QByteArray json = tail.Json();
    EXPECT_EQ(FromJson(json), lines);
    // JSON forbids raw control characters inside strings. The cast matters where char is signed,
    // as the UTF-8 bytes of the non-ASCII line would count as negative.
    for (const char c : json)
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a raw control byte in " << json.toStdString();
}

TEST(LogTail, OverlongLineIsCutWithAMarkNeverInsideACharacter) {
    // The cut falls right after the high half of a surrogate pair in the second line.
    const QString plain(5000, QLatin1Char('x'));
    // Each of the two symbols takes two UTF-16 units. The first high half sits at index
    // MaxLineLength - 2, the last unit that would be kept in front of the mark.
    const QString pairs =
        QString(TLogTail::MaxLineLength - 2, QLatin1Char('y')) + QString::fromUcs4(U"\U0001F6F0\U0001F6F0");
    TLogTail tail;
    tail.Add(plain);
    tail.Add(pairs);
    const QStringList kept = tail.Lines();
    ASSERT_EQ(kept.size(), 2);
    // MaxLineLength - 1 characters and the ellipsis make exactly MaxLineLength. The second line
    // ends one unit shorter, because the lone high half is dropped as well.
    EXPECT_EQ(kept[0], plain.left(TLogTail::MaxLineLength - 1) + QChar(0x2026));
    EXPECT_EQ(kept[1], pairs.left(TLogTail::MaxLineLength - 2) + QChar(0x2026));
    EXPECT_EQ(FromJson(tail.Json()), kept);
}
