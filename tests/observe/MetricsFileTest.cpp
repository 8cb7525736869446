/*
 * Checks how TMetricsFile puts the text of MetricsText() on disk: whole, readable by other users,
 * and with a failure reported once. Each test gives it a path and a function that supplies the
 * station snapshot, then calls WriteNow() for each round. Without a worker the file is there when
 * the call returns; with a TFileWorker the write happens later on the worker.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "MetricsText.h"
#include "TMetricsFile.h"
#include "support/RecordingLog.h"

namespace {
// Only the received bytes vary, which is enough to tell the text of one round from that of
// another.
TStationSnapshot Station(qint64 received) {
    TStationSnapshot s;
    s.site = QStringLiteral("mf__");
    s.bytesReceived = received;
    return s;
}
} // namespace

TEST(MetricsFile, EachWriteReplacesTheFileWholeAndLeavesNothingBeside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vantrel.prom"));
    qint64 received = 10;
    // The function captures `received` by reference, so each WriteNow() sees the value of the
    // current round.
    TMetricsFile file(path, [&] { return Station(received); });
    for (received = 10; received <= 30; received += 10) {
        ASSERT_TRUE(file.WriteNow()) << file.LastError().toStdString();
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), MetricsText(Station(received)));
    }
    // Hidden files are listed as well, so a temporary file left behind under a dotted name would
    // be found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("vantrel.prom")});
}

// A service's UMask=0027 must not keep node_exporter, running as another user, from reading the file, new or
// replaced.
TEST(MetricsFile, ReadableByAllUnderARestrictiveUmask) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vantrel.prom"));
    TMetricsFile file(path, [] { return Station(10); });
    // The umask belongs to the whole process. Under 0077 a file created with mode 0666 ends up as
    // 0600, so 0644 is reached only if the mode is set explicitly.
    const mode_t was = ::umask(0077);
    for (const char* round : {"new", "replaced"}) {
        // The results are kept and the umask is restored before anything is asserted: a failing
        // ASSERT leaves the test at once and would pass the strict umask on to the tests after it.
        const bool written = file.WriteNow();
        struct stat info = {};
        const bool found = ::stat(QFile::encodeName(path).constData(), &info) == 0;
        ::umask(was);
        ASSERT_TRUE(written && found) << round << ": " << file.LastError().toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0644u) << round;
        ::umask(0077);
    }
    ::umask(was);
}

// The text is made at each round, the write waits for the worker: a round due while the last one still waits
// gives it the newer text, and the file is replaced whole.
TEST(MetricsFile, WrittenOnTheWorkerWithTheLatestTextOfTheRoundsThatWaitedForIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vantrel.prom"));
    TFileWorker worker;
    qint64 received = 10;
    TMetricsFile file(
        path, [&] { return Station(received); }, &worker);
    std::promise<void> open;
    // Holds the worker until `open` is set, so the three rounds below are certain to find it busy.
    // A shared_future can be copied along with the lambda, which a plain future cannot.
    worker.Post([gate = open.get_future().share()] { gate.wait(); });
    for (received = 10; received <= 30; received += 10)
        file.WriteNow();
    EXPECT_FALSE(QFile::exists(path)) << "written on the event loop's thread";
    // The two are the blocked job and a single pending write.
    EXPECT_EQ(worker.Outstanding(), 2) << "one write waits behind the blocked job, not three";
    open.set_value();
    ASSERT_TRUE(worker.WaitForDone(10000));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The loop leaves `received` at 40, so finding 30 in the file shows that the text was made in
    // the last WriteNow() and not when the worker got round to writing it.
    EXPECT_EQ(written.readAll(), MetricsText(Station(30)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("vantrel.prom")});
}

// A regular file where the folder should be: root cannot write there either.
TEST(MetricsFile, AFailureIsLoggedOnceAndItsEndOnce) {
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("notafolder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    RecordingLog log;
    TMetricsFile file(blocker + QStringLiteral("/vantrel.prom"), [] { return Station(1); });
    // Three failures in a row, so that a message per attempt would be counted as 3 below.
    EXPECT_FALSE(file.WriteNow());
    EXPECT_FALSE(file.WriteNow());
    EXPECT_FALSE(file.WriteNow());
    const QStringList failures = log.Matching(QStringLiteral("?Cannot write the metrics file ") + blocker);
    EXPECT_EQ(failures.size(), 1) << log.Lines.join(QLatin1Char('\n')).toStdString();

    // Turns the blocking file into a real folder of the same name, so the unchanged path becomes
    // writable.
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    EXPECT_TRUE(file.WriteNow());
    // The second success must stay silent; only the change from failing to working is logged.
    EXPECT_TRUE(file.WriteNow());
    EXPECT_EQ(log.Matching(QStringLiteral("Metrics file written again")).size(), 1)
        << log.Lines.join(QLatin1Char('\n')).toStdString();
}
