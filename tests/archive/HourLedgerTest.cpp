/*
 * Checks the chain from a GPS time to an hour index, from there to a capture name and back, and on
 * to the JSON line kept for that hour. The stats tests feed byte times into one hour and ask for
 * its longest silence; the ledger tests keep such stats by file name. The record tests turn a
 * record into a line, append it to a site's file in a temporary folder and read the tail of that
 * file back. Times are floating-point days, so differences in seconds are compared with a
 * tolerance.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "ArchiveFixture.h"
#include "CaptureClock.h"
#include "GpsHour.h"
#include "THourLedger.h"
#include "THourRecord.h"
#include "uErrors.h"

// The letter after the day of the year is the hour, a for 0 up to x for 23, so 23:30 on day 366 of
// the leap year 2024 gives 366x. In the fourth case 0.6 ms on top of 23:59:59.999 rounds past
// midnight, which must carry the hour, the day and the year together to 001a_2027.
TEST(GpsHour, IndexAgreesWithTheCaptureNameAtEveryEdgeOfAnHour) {
    const struct {
        TDateTime gps;
        const char* name;
    } cases[] = {
        {Gps(2026, 3, 1, 0, 0, 0), "kx9_060a_2026.cap"},
        {Gps(2026, 3, 1, 0, 59, 59, 999), "kx9_060a_2026.cap"},
        // Half a millisecond before the hour rounds into it, for the name and the hour alike.
        {Gps(2026, 3, 1, 1) - 0.4 / 86400000.0, "kx9_060b_2026.cap"},
        {Gps(2026, 12, 31, 23, 59, 59, 999) + 0.6 / 86400000.0, "kx9_001a_2027.cap"},
        {Gps(2024, 12, 31, 23, 30), "kx9_366x_2024.cap"},
    };
    for (const auto& c : cases) {
        // The index is the common reference: the name made from the time, the name made from the
        // index and the index parsed from the name must all meet, or a file would be booked under
        // the wrong hour.
        const qint64 hour = GpsHourIndex(c.gps);
        EXPECT_EQ(CaptureFileName(QString(), QStringLiteral("kx9"), c.gps), QString::fromLatin1(c.name));
        EXPECT_EQ(HourCaptureName(QString(), QStringLiteral("kx9"), hour), QString::fromLatin1(c.name));
        EXPECT_EQ(HourOfCaptureName(QString::fromLatin1(c.name), QStringLiteral("kx9_")), hour) << c.name;
    }
    // The hour text is cut down to the full hour and has no zone letter, as it is GPS time; the
    // UTC text below keeps milliseconds and ends in Z.
    EXPECT_EQ(GpsHourIso(GpsHourIndex(Gps(2026, 3, 1, 7, 30))), QStringLiteral("2026-03-01T07:00:00"));
    EXPECT_EQ(UtcIso(Gps(2026, 3, 1, 7, 30, 5, 25)), QStringLiteral("2026-03-01T07:30:05.025Z"));
}

TEST(GpsHour, OnlyCaptureNamesOfTheSiteHaveAnHour) {
    // These fail for different reasons: a further suffix, a side file of the site, another site's
    // prefix, hour letter y or z past x, day 367 or 000, a two-digit day, and a prefix in the
    // wrong case.
    const char* others[] = {
        "kx9_060a_2026.cap.closing", "kx9_060a_2026.cap.gz.tmp", "kx9_.hours.jsonl",  "kx9_.log",
        "abcd060a_2026.cap",         "kx9_060y_2026.cap",        "kx9_367a_2026.cap", "kx9_000a_2026.cap",
        "kx9_000z_9999.cap",         "kx9_60a_2026.cap",         "KX9_060a_2026.cap"};
    for (const char* name : others)
        EXPECT_EQ(HourOfCaptureName(QString::fromLatin1(name), QStringLiteral("kx9_")), -1) << name;
    // The compressed form still counts as a capture of its hour. The two paths below stay in the
    // capture's folder and drop the day, hour and year, so the hours of a site share one record
    // file and one state file.
    EXPECT_GE(HourOfCaptureName(QStringLiteral("kx9_060a_2026.cap.gz"), QStringLiteral("kx9_")), 0);
    EXPECT_EQ(RecordFileOf(QStringLiteral("/srv/cap/kx9_060a_2026.cap")), QStringLiteral("/srv/cap/kx9_.hours.jsonl"));
    EXPECT_EQ(StateFileOf(QStringLiteral("/srv/cap/kx9_060a_2026.cap")), QStringLiteral("/srv/cap/kx9_.hours.state"));
}

TEST(HourStats, SilenceCountsFromTheHourStartBetweenBytesAndToTheEnd) {
    THourStats s;
    // The hour has to be set before the silence is asked for, since its start is where the first
    // silence begins.
    s.hour = GpsHourIndex(Gps(2026, 3, 1, 5));
    // Nothing at all: the whole hour, or up to an exit within it.
    EXPECT_NEAR(s.LongestSilence(Gps(2026, 3, 1, 6)), 3600, 1e-3);
    // With no bytes the silence runs from 5:00 to the given end at 5:20, which is 20 × 60 = 1200
    // s.
    EXPECT_NEAR(s.LongestSilence(Gps(2026, 3, 1, 5, 20)), 1200, 1e-3);

    s.NoteBytes(Gps(2026, 3, 1, 5, 0, 10)); // 10 s after the start
    s.NoteBytes(Gps(2026, 3, 1, 5, 0, 40)); // 30 s gap
    s.NoteBytes(Gps(2026, 3, 1, 5, 0, 45));
    // The candidates are 10 s before the first byte, gaps of 30 s and 5 s, and a tail of 15 s up
    // to 5:01:00, so the gap in the middle wins. With the end at 7:00 the tail is cut at 6:00 and
    // wins with 3555 s.
    EXPECT_NEAR(s.LongestSilence(Gps(2026, 3, 1, 5, 1, 0)), 30, 1e-3);
    // The tail to the end of the hour is a silence too; an end past the hour counts only to its end.
    EXPECT_NEAR(s.LongestSilence(Gps(2026, 3, 1, 7)), 3600 - 45, 1e-3);
    EXPECT_DOUBLE_EQ(s.firstByte, Gps(2026, 3, 1, 5, 0, 10));
    EXPECT_DOUBLE_EQ(s.lastByte, Gps(2026, 3, 1, 5, 0, 45));
    // A clock stepped back keeps the latest byte as the last.
    s.NoteBytes(Gps(2026, 3, 1, 5, 0, 20));
    EXPECT_DOUBLE_EQ(s.lastByte, Gps(2026, 3, 1, 5, 0, 45));

    // The closed gap has to travel in the JSON as well: a gap between two bytes in the middle
    // cannot be worked out again from the first and last byte times.
    const THourStats back = THourStats::FromJson(s.ToJson());
    EXPECT_EQ(back.hour, s.hour);
    EXPECT_DOUBLE_EQ(back.firstByte, s.firstByte);
    EXPECT_DOUBLE_EQ(back.lastByte, s.lastByte);
    EXPECT_DOUBLE_EQ(back.closedGap, s.closedGap);
}

TEST(HourLedger, EntriesByFileSurviveInsertionsAndComeOutByHour) {
    THourLedger ledger;
    ledger.Entry(QStringLiteral("b"), 7).connections = 1;
    // A hundred other entries between the two uses of "b" make the container grow, so the second
    // lookup must find the same entry by its name and not start a new one.
    for (int i = 0; i < 100; ++i)
        ledger.Entry(QStringLiteral("x%1").arg(i), 8 + i);
    ++ledger.Entry(QStringLiteral("b"), 7).connections;
    ledger.Entry(QStringLiteral("a"), 7);
    ASSERT_NE(ledger.Find(QStringLiteral("b")), nullptr);
    EXPECT_EQ(ledger.Find(QStringLiteral("b"))->connections, 2);
    const QList<THourStats> entries = ledger.Entries();
    // "b", the hundred x entries and "a" make 102. "a" was added last but comes out first, because
    // entries of the same hour 7 are ordered by file name.
    ASSERT_EQ(entries.size(), 102);
    EXPECT_EQ(entries[0].file, QStringLiteral("a"));
    EXPECT_EQ(entries[1].file, QStringLiteral("b"));
    // Take hands the stats out and removes the entry, so asking for "b" again starts from zero
    // connections and does not go on from 2.
    EXPECT_EQ(ledger.Take(QStringLiteral("b")).connections, 2);
    EXPECT_FALSE(ledger.Contains(QStringLiteral("b")));
    EXPECT_EQ(ledger.Entry(QStringLiteral("b"), 7).connections, 0);
}

TEST(HourRecord, LineHoldsEveryFieldAndNullsForAnHourWithoutFile) {
    THourRecord r;
    r.site = QStringLiteral("kx9_");
    r.file = QStringLiteral("kx9_060a_2026.cap.gz");
    r.hour = GpsHourIndex(Gps(2026, 3, 1, 0));
    // The size is larger than 32 bits can hold, so a narrower type on the way to the JSON or back
    // would show up here.
    r.bytes = 123456789012;
    r.sha256 = QByteArray(64, 'a');
    r.firstByteUtc = Gps(2026, 3, 1, 0, 0, 1, 250);
    r.lastByteUtc = Gps(2026, 3, 1, 0, 59, 41);
    r.connections = 2;
    r.longestSilence = 12.3456;
    const QByteArray line = r.Line();
    ASSERT_TRUE(line.endsWith("}\n"));
    // The only line break is the one at the end; the file is split into records at line breaks, so
    // one inside a record would tear it.
    EXPECT_EQ(line.count('\n'), 1);
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(o.value("site").toString(), QStringLiteral("kx9_"));
    EXPECT_EQ(o.value("file").toString(), QStringLiteral("kx9_060a_2026.cap.gz"));
    EXPECT_EQ(o.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    EXPECT_EQ(o.value("bytes").toInteger(), 123456789012);
    EXPECT_EQ(o.value("sha256").toString(), QString(64, QLatin1Char('a')));
    EXPECT_EQ(o.value("first_byte_utc").toString(), QStringLiteral("2026-03-01T00:00:01.250Z"));
    EXPECT_EQ(o.value("last_byte_utc").toString(), QStringLiteral("2026-03-01T00:59:41.000Z"));
    EXPECT_EQ(o.value("connections").toInt(), 2);
    // Seconds are written with three decimals, so 12.3456 comes out as 12.346.
    EXPECT_DOUBLE_EQ(o.value("longest_silence_s").toDouble(), 12.346);
    // The default of true makes a missing key fail, so false must really be written.
    EXPECT_EQ(o.value("partial").toBool(true), false);

    THourRecord empty;
    // A quote and a backslash in the site would break the JSON unless the writer escapes them.
    empty.site = QStringLiteral("a\"b\\");
    empty.hour = r.hour;
    empty.partial = true;
    const QJsonObject e = QJsonDocument::fromJson(empty.Line()).object();
    EXPECT_EQ(e.value("site").toString(), QStringLiteral("a\"b\\"));
    for (const char* key : {"file", "sha256", "first_byte_utc", "last_byte_utc"})
        EXPECT_TRUE(e.value(key).isNull()) << key;
    // Zero bytes must be written as the number 0. A null or missing value would give the default
    // of -1.
    EXPECT_EQ(e.value("bytes").toInteger(-1), 0);
    EXPECT_TRUE(e.value("partial").toBool());
}

// The content goes last, compact, under the names the station gave it, and only when there is some.
TEST(HourRecord, ContentIsTheLastKeyWhenGivenAndReadsBack) {
    const QJsonObject summary{{QStringLiteral("frames"), 7200},
                              {QStringLiteral("epochs"), 3600},
                              {QStringLiteral("completeness"), 1},
                              {QStringLiteral("types"), QJsonObject{{QStringLiteral("1077"), 3600}}},
                              {QStringLiteral("station"), QJsonObject{{QStringLiteral("id"), QJsonValue::Null}}}};
    const struct {
        QJsonObject content;
        QByteArray tail; // how the line ends
    } cases[] = {
        {summary,
         ",\"covered_s\":3600.000,\"content\":" + QJsonDocument(summary).toJson(QJsonDocument::Compact) + "}\n"},
        {QJsonObject(), ",\"covered_s\":3600.000}\n"},
    };
    // Each case is checked both as raw text, which fixes the key order, and by parsing, which
    // shows that absent content reads back as an empty object.
    for (const auto& c : cases) {
        THourRecord r;
        r.site = QStringLiteral("kx9_");
        r.hour = GpsHourIndex(Gps(2026, 3, 1, 0));
        r.covered = 3600;
        r.content = c.content;
        const QByteArray line = r.Line();
        EXPECT_TRUE(line.endsWith(c.tail)) << line.toStdString();
        EXPECT_EQ(line.count('\n'), 1);
        // The parser is given the line without its line break, the form in which a reader gets it
        // after splitting a file.
        const std::optional<THourRecord> back = ParseHourRecord(line.trimmed());
        ASSERT_TRUE(back.has_value()) << line.toStdString();
        EXPECT_EQ(back->content, c.content);
        EXPECT_DOUBLE_EQ(back->covered, 3600);
    }
}

class HourRecordFile : public ArchiveFolder {};

TEST_F(HourRecordFile, AppendsWholeLinesAndMendsATornLastLine) {
    const QString path = Path(QStringLiteral("kx9_.hours.jsonl"));
    THourRecord r;
    r.site = QStringLiteral("kx9_");
    r.hour = 1000;
    const QByteArray first = r.Line();
    AppendHourRecord(path, r);
    // A line cut short by a crash must not swallow the next one.
    Write(path, "{\"site\":\"kx9_\",\"fi", true);
    r.hour = 1001;
    AppendHourRecord(path, r);
    const QList<QByteArray> lines = Read(path).split('\n');
    // Three lines that each end in a line break split into four parts, the last one empty. The
    // torn piece stays where it was, and the append closes it with a line break before writing its
    // own record.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0] + '\n', first);
    EXPECT_EQ(lines[1], QByteArray("{\"site\":\"kx9_\",\"fi"));
    EXPECT_EQ(lines[2] + '\n', r.Line());
    EXPECT_TRUE(lines[3].isEmpty());
}

// What the watchers read back is what the ledger wrote: whole records only, the last one of the tail as stored.
TEST_F(HourRecordFile, ReadsBackTheWholeRecordsOfItsTailAndPassesOverTornOrForeignLines) {
    const QString path = Path(QStringLiteral("kx9_.hours.jsonl"));
    QList<THourRecord> written;
    for (int i = 0; i < 3; ++i) {
        THourRecord r;
        r.site = QStringLiteral("kx9_");
        r.file = QStringLiteral("kx9_060%1_2026.cap.gz").arg(QChar(u'a' + i));
        r.hour = GpsHourIndex(Gps(2026, 3, 1, i));
        r.bytes = 1000 + i;
        r.sha256 = QByteArray(64, 'a' + i);
        r.connections = i;
        r.longestSilence = 2.5;
        r.partial = i == 1;
        r.covered = 3600 - i;
        written << r;
    }
    // The file holds record 0, plain text, record 1 and a JSON object that lacks most fields, then
    // record 2 and the first 40 bytes of record 0 without a line break. Only three of these six
    // pieces are records.
    Write(path, written[0].Line() + "not a record\n" + written[1].Line() + "{\"gps_hour\":\"2026-03-01\"}\n");
    // The size at this moment is the offset at which record 2 will start, which gives the exact
    // tail lengths used further down.
    const qint64 lastStart = Read(path).size();
    Write(path, written[2].Line() + written[0].Line().left(40), true);
    const qint64 size = Read(path).size();

    const THourRecordTail all = ReadHourRecordTail(path, size);
    ASSERT_EQ(all.records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all.records[i].site, written[i].site) << i;
        EXPECT_EQ(all.records[i].file, written[i].file) << i;
        EXPECT_EQ(all.records[i].hour, written[i].hour) << i;
        EXPECT_EQ(all.records[i].bytes, written[i].bytes) << i;
        EXPECT_EQ(all.records[i].sha256, written[i].sha256) << i;
        EXPECT_EQ(all.records[i].connections, written[i].connections) << i;
        EXPECT_EQ(all.records[i].longestSilence, written[i].longestSilence) << i;
        EXPECT_EQ(all.records[i].partial, written[i].partial) << i;
        EXPECT_EQ(all.records[i].covered, written[i].covered) << i;
    }
    EXPECT_EQ(all.lastLine + '\n', written[2].Line());
    EXPECT_EQ(all.bytesRead, size);
    EXPECT_EQ(LastHourRecordLine(path) + '\n', written[2].Line()) << "the torn line after it is no record";

    // A tail that starts at a line's beginning keeps that line; one byte less cuts it, and it counts no more.
    const THourRecordTail fromLast = ReadHourRecordTail(path, size - lastStart);
    ASSERT_EQ(fromLast.records.size(), 1);
    EXPECT_EQ(fromLast.records[0].hour, written[2].hour);
    const THourRecordTail cut = ReadHourRecordTail(path, size - lastStart - 1);
    EXPECT_TRUE(cut.records.isEmpty());
    EXPECT_TRUE(cut.lastLine.isEmpty());
    EXPECT_LE(cut.bytesRead, size - lastStart - 1);

    // A record file that does not exist reads as empty and does not throw, unlike an append to a
    // place that cannot be written.
    const THourRecordTail none = ReadHourRecordTail(Path(QStringLiteral("abcd.hours.jsonl")), size);
    EXPECT_TRUE(none.records.isEmpty());
    EXPECT_EQ(none.bytesRead, 0);
    EXPECT_TRUE(LastHourRecordLine(Path(QStringLiteral("abcd.hours.jsonl"))).isEmpty());
}

TEST_F(HourRecordFile, AnUnwritablePlaceThrows) {
    // A regular file where the folder should be stops even root.
    Write(Path(QStringLiteral("notafolder")), "x");
    EXPECT_THROW(AppendHourRecord(Path(QStringLiteral("notafolder/kx9_.hours.jsonl")), THourRecord{}), EInOutError);
    // This device opens normally but refuses every write for lack of space, so a failed write must
    // be reported as well as a failed open.
    EXPECT_THROW(AppendHourRecord(QStringLiteral("/dev/full"), THourRecord{}), EInOutError);
}
