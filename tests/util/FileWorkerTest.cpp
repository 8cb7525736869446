/*
 * Checks that TFileWorker runs posted jobs in order on its own thread and makes their done calls
 * on the caller's, and that TLatestWrite, built on it, merges writes that are still waiting. Most
 * tests first block the worker, with a TGate or a promise, so that what is queued behind it is
 * known. They then release it and wait, either in the event loop or in WaitForDone, both of which
 * let done calls be made.
 */
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>
#include <memory>

#include "TFileWorker.h"
#include "TLatestWrite.h"
#include "support/QtPrinters.h"

namespace {

// Holds the worker in a job until opened, so what is posted meanwhile waits behind it.
class TGate {
public:
    // The job holds its own shared future, so it does not refer to the gate object. The gate must
    // be posted before the jobs it is to hold back.
    explicit TGate(TFileWorker& worker) {
        worker.Post([future = FOpen.get_future().share()] { future.wait(); });
    }
    // Opening here keeps a test that returns early from leaving the worker blocked. For that the
    // gate must be destroyed before the worker.
    ~TGate() { Open(); }
    void Open() {
        // Setting a promise twice throws, so a second Open, such as the destructor's after an
        // explicit one, does nothing.
        if (!std::exchange(FOpened, true))
            FOpen.set_value();
    }

private:
    std::promise<void> FOpen;
    bool FOpened = false;
};

// The marker tells a file that is not there from an empty one.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// No content means the file is to be removed. An empty result means success; a short write counts
// as an error.
QString WriteOrRemove(const TLatestWrite::TFile& file) {
    if (!file.content)
        return QFile::remove(file.path) ? QString() : QStringLiteral("cannot remove");
    QFile out(file.path);
    if (!out.open(QIODevice::WriteOnly) || out.write(*file.content) != file.content->size())
        return out.errorString();
    return QString();
}

} // namespace

TEST(FileWorker, JobsRunInOrderOffTheCallersThreadAndReportBackOnIt) {
    TFileWorker worker;
    QList<int> ran;
    QList<int> reported;
    QList<bool> jobOnWorker;
    QList<bool> doneOnCaller;
    QObject gone;
    auto* context = new QObject;
    for (int i = 0; i < 5; ++i)
        worker.Post<int>(
            [&, i] {
                jobOnWorker << (QThread::currentThread() != qApp->thread() && worker.OnWorkerThread());
                ran << i;
                return i * 10;
            },
            i == 2 ? context : &gone,
            [&](const int& result) {
                doneOnCaller << (QThread::currentThread() == qApp->thread());
                reported << result;
            });
    // Deleted before the event loop has run, so the third report, 20, is dropped. The job itself
    // still runs and still leaves the outstanding count, or the wait below would time out.
    delete context; // the third job's report has no one to go to
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.Outstanding() == 0; }, 10000));
    EXPECT_EQ(ran, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(reported, (QList<int>{0, 10, 30, 40}));
    EXPECT_EQ(jobOnWorker, QList<bool>(5, true));
    EXPECT_EQ(doneOnCaller, QList<bool>(4, true));
    EXPECT_FALSE(worker.OnWorkerThread());
}

TEST(FileWorker, WaitForDoneMakesTheDoneCallsAndGivesUpOnAStuckJob) {
    TFileWorker worker;
    QStringList steps;
    auto gate = std::make_unique<TGate>(worker);
    worker.Post([] {}, &worker,
                [&] {
                    steps << QStringLiteral("first");
                    // Posted by a done call while the wait goes on: waited for as well.
                    worker.Post([] {}, &worker, [&] { steps << QStringLiteral("second"); });
                });
    // The gate is closed, so the wait has to give up after 50 ms, with the gate's job and the
    // posted one both outstanding.
    EXPECT_FALSE(worker.WaitForDone(50));
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(worker.Outstanding(), 2);
    gate->Open();
    // The test runs no event loop of its own here, so both done calls must be made from within
    // this wait.
    EXPECT_TRUE(worker.WaitForDone(10000));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(worker.Outstanding(), 0);
}

TEST(FileWorker, DestroyedWithJobsQueuedRunsThemFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("last"));
    {
        TFileWorker worker;
        TGate gate(worker);
        worker.Post([path] {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("written");
        });
        // The worker is destroyed right after this, and nothing waits for the write, so its
        // destructor has to see the queued job through.
        gate.Open();
    }
    EXPECT_EQ(Read(path), QByteArray("written"));
}

TEST(LatestWrite, WritesGivenWhileOneWaitsJoinItAndTheLatestContentWins) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    TFileWorker worker;
    TLatestWrite write(worker, WriteOrRemove);
    QList<QList<TLatestWrite::TOutcome>> done;
    write.Done = [&](const QList<TLatestWrite::TOutcome>& outcomes) { done << outcomes; };
    {
        TGate gate(worker);
        write.Write({{a, QByteArray("a1")}, {b, QByteArray("b1")}});
        // Replaces only the content waiting for a; b keeps b1 from the first call. After the third
        // call one job writes a3 and b1, and Done is called once with two outcomes.
        write.Write({{a, QByteArray("a2")}});
        write.Write({{a, QByteArray("a3")}});
        EXPECT_TRUE(write.Pending());
        EXPECT_EQ(worker.Outstanding(), 2) << "the gate and one write";
        EXPECT_EQ(Read(a), QByteArray("<missing>"));
    }
    ASSERT_TRUE(worker.WaitForDone(10000));
    EXPECT_FALSE(write.Pending());
    EXPECT_EQ(Read(a), QByteArray("a3"));
    EXPECT_EQ(Read(b), QByteArray("b1"));
    ASSERT_EQ(done.size(), 1);
    ASSERT_EQ(done[0].size(), 2);
    EXPECT_EQ(done[0][0].path, a) << "in the order first given";
    EXPECT_EQ(done[0][1].path, b);
    EXPECT_TRUE(done[0][0].error.isEmpty());
}

TEST(LatestWrite, AWriteThatHasStartedIsFollowedNotJoined) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    TFileWorker worker;
    std::promise<void> started;
    std::promise<void> proceed;
    auto proceedFuture = proceed.get_future().share();
    QStringList order;
    TLatestWrite write(worker, [&, proceedFuture](const TLatestWrite::TFile& file) {
        if (file.content && *file.content == "first") {
            // Tells the test that this write is under way, then holds it there, so the writes that
            // follow come too late to join it.
            started.set_value();
            proceedFuture.wait();
        }
        order << (file.content ? QString::fromLatin1(*file.content) : QStringLiteral("removed"));
        return WriteOrRemove(file);
    });
    int done = 0;
    write.Done = [&](const QList<TLatestWrite::TOutcome>&) { ++done; };
    write.Write({{a, QByteArray("first")}});
    started.get_future().wait();
    write.Write({{a, QByteArray("second")}});
    // Joins the waiting write of "second" and replaces it, so that content never reaches the write
    // function and the file ends up removed.
    write.Write({{a, std::nullopt}});
    EXPECT_EQ(worker.Outstanding(), 2) << "the write running and the one after it";
    proceed.set_value();
    ASSERT_TRUE(worker.WaitForDone(10000));
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("removed")}));
    EXPECT_EQ(done, 2);
    EXPECT_EQ(Read(a), QByteArray("<missing>"));
}

TEST(FileWorker, ADoneCallThatThrowsLetsTheOthersBeMadeAndRaisesItsErrorAfter) {
    TFileWorker worker;
    QStringList made;
    auto gate = std::make_unique<TGate>(worker);
    worker.Post([] {}, &worker, [] { throw std::runtime_error("log line failed"); });
    worker.Post([] {}, &worker, [&] { made << QStringLiteral("after"); });
    gate->Open();
    // The second job may still run when the first one's done call throws: the error is raised once, whichever
    // wait it ends, and the waits after it make the rest.
    int raised = 0;
    // A wait may end by throwing with work still outstanding, so it is repeated until the count is
    // 0. The bound of 100 keeps a count that never falls from looping forever.
    for (int i = 0; i < 100 && worker.Outstanding() > 0; ++i) {
        try {
            worker.WaitForDone(10000);
        } catch (const std::runtime_error&) {
            ++raised;
        }
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(made, QStringList{QStringLiteral("after")});
    EXPECT_EQ(worker.Outstanding(), 0);
    // The error must not stick: a job posted afterwards gets its done call and the wait succeeds.
    worker.Post([] {}, &worker, [&] { made << QStringLiteral("later"); });
    EXPECT_TRUE(worker.WaitForDone(10000));
    EXPECT_EQ(made, (QStringList{QStringLiteral("after"), QStringLiteral("later")}));
}
