/*
 * Checks that TStatusDir keeps one json and one metrics file per site in a folder, replaces them
 * at each WriteNow and takes them away on Remove. The tests give it a function that makes a
 * snapshot, write a round, then compare the files with StatusJson and MetricsText of an equal
 * snapshot. With a TFileWorker the round is only queued, so a test must call WaitForDone before it
 * looks at the files; with nullptr it is written before WriteNow returns.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "GpsHour.h"
#include "MetricsText.h"
#include "StatusJson.h"
#include "THourRecord.h"
#include "TStatusDir.h"
#include "support/RecordingLog.h"

namespace {
// The snapshot depends on received alone, so a test calls this again to get the texts it expects.
// The length of the error jumps about: 108 gives 3996 letters, 109 gives 4033 % 4000 = 33.
TStationSnapshot Station(qint64 received) {
    TStationSnapshot s;
    s.site = QStringLiteral("sd__");
    s.bytesReceived = received;
    // A length that changes from round to round, so a file read half-written would not pass for a whole one.
    s.writeError = QString(static_cast<int>(received * 37 % 4000), QLatin1Char('e'));
    return s;
}

// A file that cannot be opened gives a text that no round writes, so the polling test counts it as
// partial instead of passing over it.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Hidden files are listed too, so a leftover temporary file with a leading dot would break the
// comparison with BothFiles.
QStringList FilesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// Kept in the sorted order that FilesIn returns, as the lists are compared element by element.
const QStringList BothFiles{QStringLiteral("sd__.json"), QStringLiteral("sd__.prom")};
} // namespace

// Here and on the worker: each round's two texts, named after the site, and nothing else left in the folder.
TEST(StatusDir, BothFilesHoldTheSnapshotsTextsAndEachRoundReplacesThem) {
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "on the worker" : "here");
        QTemporaryDir dir;
        // Declared before status, which is given its address, so it is destroyed after it.
        TFileWorker worker;
        qint64 received = 0;
        // received is captured by reference: the loop below changes it and the next round's
        // snapshot follows.
        TStatusDir status(
            dir.path(), QStringLiteral("sd__"), [&] { return Station(received); }, onWorker ? &worker : nullptr);
        EXPECT_EQ(status.JsonPath(), dir.filePath(QStringLiteral("sd__.json")));
        EXPECT_EQ(status.MetricsPath(), dir.filePath(QStringLiteral("sd__.prom")));
        for (received = 10; received <= 30; received += 10) {
            ASSERT_TRUE(status.WriteNow()) << status.LastError().toStdString();
            ASSERT_TRUE(worker.WaitForDone(10000));
            EXPECT_EQ(ReadAll(status.JsonPath()), StatusJson(Station(received)));
            EXPECT_EQ(ReadAll(status.MetricsPath()), MetricsText(Station(received)));
            EXPECT_EQ(FilesIn(dir.path()), BothFiles);
        }
    }
}

// A reader polling the files while they are replaced finds them there and whole every time, never an empty,
// shortened or missing file.
TEST(StatusDir, AReaderPollingTheFilesNeverSeesAPartialOne) {
    QTemporaryDir dir;
    qint64 received = 1;
    TStatusDir status(dir.path(), QStringLiteral("sd__"), [&] { return Station(received); });
    QSet<QByteArray> written;
    const auto writeRound = [&] {
        written << StatusJson(Station(received)) << MetricsText(Station(received));
        ASSERT_TRUE(status.WriteNow()) << status.LastError().toStdString();
    };
    // The first round comes before the reader starts; otherwise the reader could find no files yet
    // and count them as missing.
    writeRound();

    std::atomic<bool> writing{true};
    QSet<QByteArray> seen; // distinct texts only, so the reads cost no memory
    int reads = 0;
    std::thread reader([&] {
        while (writing.load()) {
            seen << ReadAll(status.JsonPath()) << ReadAll(status.MetricsPath());
            reads += 2;
        }
    });
    for (received = 2; received <= 300; ++received)
        writeRound();
    writing.store(false);
    // seen and reads belong to the reader until this join, which is why they need no lock; this
    // thread may look at them only afterwards.
    reader.join();

    // A reader that never got to run would otherwise let the test pass with nothing checked.
    ASSERT_FALSE(seen.isEmpty());
    int partial = 0;
    // Each text is looked up by itself, so a json of one round read beside the metrics of the next
    // does not count as partial.
    for (const QByteArray& text : std::as_const(seen))
        if (!written.contains(text))
            ++partial;
    EXPECT_EQ(partial, 0) << "of " << seen.size() << " distinct texts in " << reads << " reads";
}

// Removal goes through the worker behind the writes still waiting there, so none of them brings a file back; no
// round writes after it.
TEST(StatusDir, RemoveTakesBothFilesAwayAfterTheWritesBeforeIt) {
    QTemporaryDir dir;
    TFileWorker worker;
    TStatusDir status(
        dir.path(), QStringLiteral("sd__"), [] { return Station(5); }, &worker);
    ASSERT_TRUE(status.WriteNow());
    ASSERT_TRUE(worker.WaitForDone(10000));
    ASSERT_EQ(FilesIn(dir.path()), BothFiles);

    std::promise<void> open;
    // The gate holds the worker until set_value, so the write and the removal below are still
    // queued when the last WriteNow is refused.
    worker.Post([gate = open.get_future().share()] { gate.wait(); });
    status.WriteNow();
    status.Remove();
    EXPECT_FALSE(status.WriteNow());
    open.set_value();
    ASSERT_TRUE(worker.WaitForDone(10000));
    EXPECT_EQ(FilesIn(dir.path()), QStringList());
}

// A regular file where the folder should be: root cannot write there either.
TEST(StatusDir, AFolderThatCannotBeWrittenIsLoggedOnceAndItsReturnOnce) {
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "on the worker" : "here");
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("notafolder"));
        {
            QFile f(blocker);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        RecordingLog log;
        TFileWorker worker;
        TStatusDir status(
            blocker, QStringLiteral("sd__"), [] { return Station(1); }, onWorker ? &worker : nullptr);
        for (int round = 0; round < 3; ++round) {
            // Without a worker the failure is known at once and returned. With one, WriteNow
            // returns true because the round was queued, and the failure shows only in LastError
            // and the log.
            EXPECT_EQ(status.WriteNow(), onWorker);
            ASSERT_TRUE(worker.WaitForDone(10000));
        }
        EXPECT_FALSE(status.LastError().isEmpty());
        EXPECT_EQ(
            log.Matching(QStringLiteral("?Cannot write the status folder ") + blocker + QStringLiteral(": ")).size(), 1)
            << log.Lines.join(QLatin1Char('\n')).toStdString();

        // The same path becomes a real folder, so the same status object has to recover without
        // being made anew.
        ASSERT_TRUE(QFile::remove(blocker));
        ASSERT_TRUE(QDir().mkpath(blocker));
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(status.WriteNow());
            ASSERT_TRUE(worker.WaitForDone(10000));
        }
        EXPECT_EQ(log.Matching(QStringLiteral("Status folder written again: ") + blocker).size(), 1)
            << log.Lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(FilesIn(blocker), BothFiles);
        // One failure and one return make two lines, so a message repeated in a later round, or
        // any other message, fails here.
        EXPECT_EQ(log.Lines.size(), 2) << log.Lines.join(QLatin1Char('\n')).toStdString();
    }
}

// The host's page draws each station's last 48 hours from its json: the bars of the record file, read again once
// an hour is recorded or a new one begins.
TEST(StatusDir, TheJsonCarriesTheLast48HoursOfTheRecordFile) {
    QTemporaryDir status, output;
    const qint64 now = GpsHourOfIso(QStringLiteral("2027-01-03T09:00:00"));
    const QString records = RecordFileOf(HourCaptureName(output.path(), QStringLiteral("sd__"), now));
    const auto append = [&](qint64 hour, qint64 bytes) {
        THourRecord record;
        record.site = QStringLiteral("sd__");
        record.hour = hour;
        record.bytes = bytes;
        record.covered = 3600;
        QFile file(records);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(record.Line());
    };
    TStationSnapshot s = Station(1);
    s.outputFolder = output.path();
    s.gpsHour = now;
    TStatusDir dir(status.path(), QStringLiteral("sd__"), [&] { return s; });
    // Gives the bar's bytes, or -1 for an hour that has a bar but no record, or -2 for an hour
    // without a bar.
    const auto bytesOfHour = [&](const char* iso) -> double {
        const QJsonObject json = QJsonDocument::fromJson(ReadAll(dir.JsonPath())).object();
        for (const QJsonValue bar : json[QStringLiteral("hours")][QStringLiteral("hours")].toArray())
            if (bar[QStringLiteral("gps_hour")].toString() == QLatin1String(iso))
                return bar[QStringLiteral("recorded")].toBool() ? bar[QStringLiteral("bytes")].toDouble() : -1;
        return -2; // not among the 48
    };
    append(now - 2, 500);
    ASSERT_TRUE(dir.WriteNow());
    EXPECT_EQ(bytesOfHour("2027-01-03T07:00:00"), 500);
    EXPECT_EQ(bytesOfHour("2027-01-03T08:00:00"), -1);
    EXPECT_EQ(bytesOfHour("2027-01-01T09:00:00"), -1) << "the oldest of the 48";
    EXPECT_EQ(bytesOfHour("2027-01-03T09:00:00"), -2) << "the hour in progress has no bar";

    append(now - 1, 600);
    // The file grew, but gpsHour did not move; the higher count of completed hours is what tells
    // of the new record.
    s.completedHours = 1;
    ASSERT_TRUE(dir.WriteNow());
    EXPECT_EQ(bytesOfHour("2027-01-03T08:00:00"), 600);

    append(now, 700);
    // This time completedHours stays at 1 and only the hour moves on. The window becomes
    // 2027-01-01T10:00 to 2027-01-03T09:00, so it gains the hour just appended and loses its
    // oldest.
    s.gpsHour = now + 1;
    ASSERT_TRUE(dir.WriteNow());
    EXPECT_EQ(bytesOfHour("2027-01-03T09:00:00"), 700);
    EXPECT_EQ(bytesOfHour("2027-01-01T09:00:00"), -2) << "out of the window";
}
