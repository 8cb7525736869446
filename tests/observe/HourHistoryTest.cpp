/*
 * Checks what THourHistory makes of a site's record file for the 48 hours before the hour in
 * progress. Apart from a test of the hour text conversion, the tests write files into a fresh
 * temporary folder, read them back through Read() or ReadOfSite(), and mostly examine the parsed
 * JSON. Places 0 to 47 count the hours from First, so place 47 is the last hour before InProgress.
 * The hour in progress is passed in as a constant rather than taken from the clock, so the
 * expectations hold whenever the tests run.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "GpsHour.h"
#include "THourHistory.h"
#include "THourRecord.h"
#include "support/QtPrinters.h"

namespace {
const qint64 InProgress = GpsHourOfIso(QStringLiteral("2026-03-03T00:00:00")); // the hour in progress
// Place i of the window is hour First + i; First + 48 would be InProgress itself, which is no
// longer in the window.
const qint64 First = InProgress - THourHistory::Hours;                         // 2026-03-01T00

// Builds one line through THourRecord itself, so the reader is tested against what the writer
// really produces. With 0 bytes the file name, checksum and byte times stay at their defaults, as
// such an hour has no capture to describe. A partial record covers 1800 instead of 3600, half the
// hour.
QByteArray Record(qint64 hour, qint64 bytes, bool partial = false) {
    THourRecord record;
    record.site = QStringLiteral("kx9_");
    record.hour = hour;
    record.bytes = bytes;
    record.partial = partial;
    record.covered = partial ? 1800 : 3600;
    if (bytes > 0) {
        record.file = QStringLiteral("kx9_%1.cap.gz").arg(hour);
        record.sha256 = QByteArray(64, 'a');
        record.firstByteUtc = GpsHourStart(hour);
        record.lastByteUtc = GpsHourStart(hour) + 0.04;
    }
    return record.Line();
}

// Every hour of the window recorded whole with bytes of 1000 + its place, but those named in `except`.
QByteArray AllHours(const QList<int>& except = {}) {
    QByteArray lines;
    // The byte count tells the places apart: place 5 gets 1005, so a bar that lands one place off
    // shows up as a wrong value.
    for (int i = 0; i < THourHistory::Hours; ++i)
        if (!except.contains(i))
            lines += Record(First + i, 1000 + i);
    return lines;
}

// What a test expects of one recorded hour, compared with the "bytes" and "partial" values of the
// JSON.
struct Bar {
    qint64 bytes;
    bool partial;
};
using Bars = QMap<int, Bar>; // by place in the window; a place not named has no record

Bars AllBars(const QList<int>& except = {}) {
    Bars bars;
    // Has to keep the same 1000 + place rule as AllHours(), so that AllBars(x) is the expectation
    // for a file made with AllHours(x).
    for (int i = 0; i < THourHistory::Hours; ++i)
        if (!except.contains(i))
            bars[i] = {1000 + i, false};
    return bars;
}

// Creates the file if it is not there yet, so appending an empty array leaves an empty file rather
// than none. The ASSERT macros need a void function, and a failure here leaves only this helper:
// the calling test goes on and fails later at its own checks.
void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}
} // namespace

TEST(HourHistory, ShowsTheLast48HoursFromTheRecordFileTail) {
    const QByteArray three = Record(First + 45, 45) + Record(First + 46, 46) + Record(First + 47, 47);
    // The exact length of the last two lines. Used as tailBytes it puts the start of the tail on
    // the first byte of place 46's line; one byte less puts it inside that line, and only place 47
    // can be read.
    const qint64 lastTwo = Record(First + 46, 46).size() + Record(First + 47, 47).size();
    struct Case {
        const char* name;
        std::function<void(const QString&)> make; // writes the record file; nothing: no file
        // The most bytes Read() may take from the end of the file. Small values let the boundary
        // cases work with three records.
        qint64 tailBytes;
        Bars expected;
    };
    const Case cases[] = {
        {"no file", nullptr, THourHistory::TailBytes, {}},
        {"empty file", [](const QString& p) { Append(p, {}); }, THourHistory::TailBytes, {}},
        {"every hour", [](const QString& p) { Append(p, AllHours()); }, THourHistory::TailBytes, AllBars()},
        {"hours outside the window and the hour in progress are left out",
         [](const QString& p) {
             // Places 0 and 47 are left empty on purpose: they are the neighbours of the two
             // outside hours. If the window were off by one at either end, the 7 or the 9 would
             // show up there.
             Append(p, Record(First - 1, 7) + AllHours({0, 47}) + Record(InProgress, 9));
         },
         THourHistory::TailBytes, AllBars({0, 47})},
        {"gaps and an hour without bytes",
         [](const QString& p) {
             // An hour recorded with 0 bytes differs from one without a record: place 30 must come
             // out as recorded with bytes 0, places 5 and 6 as not recorded with bytes null.
             Append(p, AllHours({5, 6, 30}) + Record(First + 30, 0));
         },
         THourHistory::TailBytes,
         [] {
             Bars bars = AllBars({5, 6});
             bars[30] = {0, false};
             return bars;
         }()},
        {"a partial hour, and a later whole record of another that holds over its partial one",
         [](const QString& p) {
             // Place 46 is first partial with 10 bytes, then whole with 30, and must show 30 and
             // not partial. Place 47 has only its partial record, so its 20 bytes stay and are
             // marked partial.
             Append(p, AllHours({46, 47}) + Record(First + 46, 10, true) + Record(First + 47, 20, true) +
                           Record(First + 46, 30));
         },
         THourHistory::TailBytes,
         [] {
             Bars bars = AllBars({46, 47});
             bars[46] = {30, false};
             bars[47] = {20, true};
             return bars;
         }()},
        {"a torn last line", [](const QString& p) { Append(p, AllHours({47}) + Record(First + 47, 5).left(90)); },
         THourHistory::TailBytes, AllBars({47})},
        {"a torn line the next record was appended after",
         [](const QString& p) {
             // The newline ends the torn line, so the damage stays within it: place 46 has no
             // readable record and remains a gap, while place 47 after it is read as usual.
             Append(p, AllHours({46, 47}) + Record(First + 46, 5).left(90) + "\n" + Record(First + 47, 6));
         },
         THourHistory::TailBytes,
         [] {
             Bars bars = AllBars({46, 47});
             bars[47] = {6, false};
             return bars;
         }()},
        {"a tail that starts exactly at a line keeps it",
         [&](const QString& p) { Append(p, three); },
         lastTwo,
         {{46, {46, false}}, {47, {47, false}}}},
        {"a tail that starts inside a line drops it",
         [&](const QString& p) { Append(p, three); },
         lastTwo - 1,
         {{47, {47, false}}}},
        // Months of records in front: a record of the window at the very start, then a 4 GiB hole (sparse, so
        // cheap to make), then the window's records. Reading it all would take the hole too and find the first.
        {"a huge file, of which only the tail is read",
         [](const QString& p) {
             // Place 10 is missing from the records at the end, so its 777 bytes could appear only
             // if the start of the file were read.
             Append(p, Record(First + 10, 777));
             QFile file(p);
             ASSERT_TRUE(file.resize(qint64(4) << 30));
             // The newline closes the run of zero bytes left by the resize; without it the record
             // of place 0 would be the end of that same line.
             Append(p, "\n" + AllHours({10}));
         },
         THourHistory::TailBytes, AllBars({10})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kx9_.hours.jsonl"));
        // An empty function means no file is made, so Read() gets a path that does not exist.
        if (c.make)
            c.make(path);

        const THourHistory history = THourHistory::Read(path, InProgress, c.tailBytes);
        EXPECT_LE(history.BytesRead(), c.tailBytes);

        // What the page gets: every hour of the window in order, bytes null where there is no record.
        const QJsonArray hours =
            QJsonDocument::fromJson(history.Json()).object().value(QStringLiteral("hours")).toArray();
        // The window has its full length even without a file; a missing hour is an entry without a
        // record, not a shorter array.
        ASSERT_EQ(hours.size(), THourHistory::Hours);
        for (int i = 0; i < THourHistory::Hours; ++i) {
            const QJsonObject hour = hours.at(i).toObject();
            EXPECT_EQ(hour.value(QStringLiteral("gps_hour")).toString(), GpsHourIso(First + i)) << "at " << i;
            if (c.expected.contains(i)) {
                // The defaults are chosen so that a missing key fails: toBool() gives false here,
                // toInteger(-1) gives a count that no case expects, and toBool(true) below gives
                // true where false is wanted.
                EXPECT_TRUE(hour.value(QStringLiteral("recorded")).toBool()) << "at " << i;
                EXPECT_EQ(hour.value(QStringLiteral("bytes")).toInteger(-1), c.expected[i].bytes) << "at " << i;
                EXPECT_EQ(hour.value(QStringLiteral("partial")).toBool(), c.expected[i].partial) << "at " << i;
            } else {
                EXPECT_FALSE(hour.value(QStringLiteral("recorded")).toBool(true)) << "at " << i;
                // isNull() is false for an absent key, so "bytes" has to be present with an
                // explicit null.
                EXPECT_TRUE(hour.value(QStringLiteral("bytes")).isNull()) << "at " << i;
            }
        }
    }
}

TEST(HourHistory, ReadsTheRecordsOwnHourText) {
    // Hour 0 must survive the round trip as well, which is why failure is reported as -1 and not
    // as 0. The last value lies on a leap day.
    for (const qint64 hour :
         {qint64(0), qint64(24), First, InProgress + 23, GpsHourOfIso(QStringLiteral("2028-02-29T13:00:00"))})
        EXPECT_EQ(GpsHourOfIso(GpsHourIso(hour)), hour) << GpsHourIso(hour).toStdString();
    // Each text breaks one thing: nothing at all, a day that does not exist, hour 24, a time not
    // on the full hour, a zone suffix, and a space in place of the T.
    for (const char* text : {"", "2026-02-30T00:00:00", "2026-03-01T24:00:00", "2026-03-01T00:30:00",
                             "2026-03-01T00:00:00Z", "2026-03-01 00:00:00"})
        EXPECT_EQ(GpsHourOfIso(QString::fromLatin1(text)), -1) << text;
}

// The site as typed and the folder as the window holds it lead to the file the hours' records go to.
TEST(HourHistory, ReadsTheRecordFileOfTheFolderAndSite) {
    QTemporaryDir dir;
    Append(dir.filePath(QStringLiteral("kx9_.hours.jsonl")), Record(First + 47, 4242));
    // The site is given as "kx9" while the file name starts with "kx9_", and the folder ends in a
    // slash, so both have to be turned into the right path.
    const THourHistory history =
        THourHistory::ReadOfSite(dir.path() + QLatin1Char('/'), QStringLiteral("kx9"), InProgress);
    // Must stop the test on failure, since last() may not be called on an empty list.
    ASSERT_EQ(history.Bars().size(), THourHistory::Hours);
    EXPECT_TRUE(history.Bars().last().recorded);
    EXPECT_EQ(history.Bars().last().bytes, 4242);
}

// A site's first hours: what came before its first record is no gap, and the hour in progress is shown as it grows.
TEST(HourHistory, HoursBeforeTheSitesFirstRecordAreNotYetCaptured) {
    struct Case {
        const char* name;
        QByteArray records; // nothing: no record file
        qint64 tailBytes;
        int firstCaptured; // places before it are "not yet captured"
    };
    // Places 41 and 43 to 46 have no record but come after the first one at 40, so they are gaps
    // and not "not yet captured".
    const QByteArray lateStart = Record(First + 40, 400) + Record(First + 42, 420) + Record(First + 47, 470);
    const Case cases[] = {
        {"a station that never completed an hour", {}, THourHistory::TailBytes, THourHistory::Hours},
        {"an empty record file", QByteArray(""), THourHistory::TailBytes, THourHistory::Hours},
        {"a station started within the window; a later gap stays a gap", lateStart, THourHistory::TailBytes, 40},
        {"records before the window", Record(First - 30, 1) + lateStart, THourHistory::TailBytes, 0},
        // The tail holds none of the records in front of it, yet they are there.
        {"a tail that leaves out the file's start", Record(First - 30, 1) + lateStart, lateStart.size(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString recordFile = dir.filePath(QStringLiteral("kx9_.hours.jsonl"));
        // A null array and an empty one differ here: {} is null and makes no file, QByteArray("")
        // is not null and makes an empty file. Testing isEmpty() instead would merge the two
        // cases.
        if (!c.records.isNull())
            Append(recordFile, c.records);
        const QJsonObject json =
            QJsonDocument::fromJson(THourHistory::Read(recordFile, InProgress, c.tailBytes).Json()).object();
        const QJsonArray hours = json.value(QStringLiteral("hours")).toArray();
        ASSERT_EQ(hours.size(), THourHistory::Hours);
        for (int i = 0; i < THourHistory::Hours; ++i) {
            const QJsonObject hour = hours.at(i).toObject();
            EXPECT_EQ(hour.value(QStringLiteral("before_first_record")).toBool(), i < c.firstCaptured) << "at " << i;
        }
    }
}

TEST(HourHistory, TheHourInProgressHasTheBytesOfItsCaptureFileSoFar) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const QString current = HourCaptureName(folder, QStringLiteral("kx9_"), InProgress);
    // An odd size that cannot be confused with the 99 bytes of the hour before; a sum of both
    // files would be noticed too.
    Append(current, QByteArray(1153434, 'x'));
    // A file of the hour before is not the hour in progress.
    Append(HourCaptureName(folder, QStringLiteral("kx9_"), InProgress - 1), QByteArray(99, 'y'));

    const QJsonObject progress =
        QJsonDocument::fromJson(THourHistory::ReadOfSite(folder, QStringLiteral("kx9"), InProgress).Json())
            .object()
            .value(QStringLiteral("in_progress"))
            .toObject();
    EXPECT_EQ(progress.value(QStringLiteral("gps_hour")).toString(), GpsHourIso(InProgress));
    EXPECT_EQ(progress.value(QStringLiteral("bytes")).toInteger(-1), 1153434);
    // The JSON carries the bare file name, without the folder.
    EXPECT_EQ(progress.value(QStringLiteral("file")).toString(), QFileInfo(current).fileName());

    // Before its first byte the hour in progress is there, with none.
    QTemporaryDir empty;
    const QJsonObject none =
        QJsonDocument::fromJson(
            THourHistory::ReadOfSite(empty.path() + QLatin1Char('/'), QStringLiteral("kx9"), InProgress).Json())
            .object()
            .value(QStringLiteral("in_progress"))
            .toObject();
    EXPECT_EQ(none.value(QStringLiteral("gps_hour")).toString(), GpsHourIso(InProgress));
    // The default of -1 separates a real 0 from a missing value.
    EXPECT_EQ(none.value(QStringLiteral("bytes")).toInteger(-1), 0);
}

TEST(HourHistory, CompletenessComesFromTheRecordsContentWhereItHasOne) {
    // Adds a content object to a finished line: trimmed() takes off the line end, chop(1) the
    // closing brace, and both are put back after the new member. A line ending in ...} thus
    // becomes ...,"content":{"completeness":0.9}}.
    const auto withContent = [](qint64 hour, const QByteArray& content) {
        QByteArray line = Record(hour, 100).trimmed();
        line.chop(1);
        return line + ",\"content\":" + content + "}\n";
    };
    QTemporaryDir dir;
    const QString recordFile = dir.filePath(QStringLiteral("kx9_.hours.jsonl"));
    // Four situations side by side: no content at all (44), a number (45), an explicit null (46)
    // and a content object without the key (47).
    Append(recordFile, Record(First + 44, 100) + withContent(First + 45, R"({"completeness":0.9})") +
                           withContent(First + 46, R"({"completeness":null})") + withContent(First + 47, "{}"));
    const QJsonArray hours = QJsonDocument::fromJson(THourHistory::Read(recordFile, InProgress).Json())
                                 .object()
                                 .value(QStringLiteral("hours"))
                                 .toArray();
    ASSERT_EQ(hours.size(), THourHistory::Hours);
    EXPECT_EQ(hours.at(45).toObject().value(QStringLiteral("completeness")).toDouble(), 0.9);
    // Missing completeness must not cost the hour its record: it is still recorded, and the value
    // is null rather than 0, which would read as an hour with nothing in it.
    for (int i : {44, 46, 47}) {
        EXPECT_TRUE(hours.at(i).toObject().value(QStringLiteral("recorded")).toBool()) << i;
        EXPECT_TRUE(hours.at(i).toObject().value(QStringLiteral("completeness")).isNull()) << i;
    }
}
