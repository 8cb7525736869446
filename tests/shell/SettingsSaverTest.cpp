/*
 * Checks that settings are saved on a file worker without holding up the event loop, and that
 * saves are joined, reported or dropped as they should be. A test queues writes on the saver, then
 * runs the event loop until nothing is pending, or calls Settle or Finish, and compares the bytes
 * of the file. Two things keep a save waiting on purpose: a job that occupies the worker, and
 * another process that holds the lock file beside the settings. The last tests call the ini file's
 * own Save, which gives its result directly.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "TFileWorker.h"
#include "TIniFile.h"
#include "TSettingsSaver.h"
#include "support/LockHolderProcess.h"
#include "support/QtPrinters.h"
#include "uErrors.h"

namespace {
// The marker keeps a file that is not there apart from one that is empty.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Holds the worker busy until released, so what waits for it shows; bounded so a save done elsewhere cannot hang
// the test.
class TWorkerBlock {
public:
    explicit TWorkerBlock(TFileWorker& worker) {
        // The job captures its own copy of the shared pointer, so the mutex and the condition stay
        // alive for the worker even if this object goes first.
        worker.Post([state = FState] {
            std::unique_lock lock(state->mutex);
            // The flag is tested under the lock before waiting, so a release that comes before the
            // worker reaches this job is not lost.
            state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->released; });
        });
    }
    // The block is declared after the worker and so destroyed first; releasing here spares the
    // worker's end the 30 seconds when a failed ASSERT leaves the test early.
    ~TWorkerBlock() { Release(); }
    void Release() {
        std::lock_guard lock(FState->mutex);
        FState->released = true;
        FState->changed.notify_all();
    }

private:
    struct TState {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};
} // namespace

TEST(SettingsSaver, TheFileIsReadAndReplacedOnTheWorkerWhileTheEventLoopGoesOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    Write(path, "[S]\na=0\n");
    TFileWorker worker;
    TSettingsSaver saver(worker);
    // Must be queued before the save, so that the save lines up behind it.
    TWorkerBlock block(worker);
    saver.Save(path, {{"S", "a", "1"}}, false);
    EXPECT_TRUE(saver.Pending());
    EXPECT_EQ(Read(path), QByteArray("[S]\na=0\n")) << "written on the event loop";
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
    timer.start(1);
    // Three ticks while the save is still pending show that the event loop is not waiting for the
    // worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
    EXPECT_TRUE(saver.Pending());
    block.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 10000));
    EXPECT_EQ(Read(path), QByteArray("[S]\na=1\n"));
}

// Names match without regard to case, so "s"/"B" replaces the b of "S". The first save writes a=1
// and b=1. The two after it join into one with b=2, c=3 and a default for a; c=2 never reaches the
// file.
TEST(SettingsSaver, SavesMadeWhileOneIsOnTheWorkerAreJoinedIntoTheNextAndALaterValueWins) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TFileWorker worker;
    TSettingsSaver saver(worker);
    TWorkerBlock block(worker);
    saver.Save(path, {{"S", "a", "1"}, {"S", "b", "1"}}, false);
    saver.Save(path, {{"s", "B", "2"}, {"S", "c", "2"}}, false);
    saver.Save(path, {{"S", "c", "3"}, {"S", "a", "", true}}, false);
    block.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 10000));
    // The first save landed before the joined one: its a=1 is in the file, so the default after it replaces it.
    EXPECT_EQ(Read(path), QByteArray("[S]\na=\nb=2\nc=3\n"));
}

// Reported once, and what failed is dropped: a later save does not bring it back.
TEST(SettingsSaver, AFailedSaveIsReportedOnceAndItsWritesAreDropped) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // A folder where the settings file should be: a real read and write failure.
    ASSERT_TRUE(QDir().mkpath(path));
    TFileWorker worker;
    TSettingsSaver saver(worker);
    QStringList errors;
    saver.SetErrorReporter([&](const std::exception& e) { errors << QString::fromUtf8(e.what()); });
    saver.Save(path, {{"S", "a", "1"}}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 10000));
    // The wait above ran the event loop until the save was over, and the reporter must have been
    // called once by then.
    EXPECT_EQ(errors, QStringList(QStringLiteral("Unable to write to ") + path));
    // With the folder gone the path can be written, so the next save would also bring a=1 if the
    // failed write had been kept.
    ASSERT_TRUE(QDir().rmdir(path));
    saver.Save(path, {{"S", "b", "1"}}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 10000));
    EXPECT_EQ(Read(path), QByteArray("[S]\nb=1\n"));
    EXPECT_EQ(errors.size(), 1);
}

TEST(SettingsSaver, SettleLandsTheSavesMadeSoAReadAfterItSeesThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TFileWorker worker;
    TSettingsSaver saver(worker);
    saver.Save(path, {{"S", "a", "1"}}, false);
    saver.Save(path, {{"S", "b", "2"}}, false);
    EXPECT_TRUE(saver.Settle(10000));
    EXPECT_FALSE(saver.Pending());
    EXPECT_EQ(Read(path), QByteArray("[S]\na=1\nb=2\n"));
    // Another instance holding the lock: the read would not see the save, and Settle says so instead of waiting.
    TLockHolderProcess holder(path + QStringLiteral(".lock"));
    ASSERT_TRUE(holder.Holding());
    saver.Save(path, {{"S", "c", "3"}}, false);
    // The refused Settle keeps the save: it stays pending and lands once the lock is free and the
    // event loop runs.
    EXPECT_FALSE(saver.Settle(10000));
    EXPECT_TRUE(saver.Pending());
    holder.End();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 10000));
    EXPECT_EQ(Read(path), QByteArray("[S]\na=1\nb=2\nc=3\n"));
}

// At exit the caller reports the failure, with the program's exit code: it is thrown, not handed to the reporter.
TEST(SettingsSaver, AtExitAFailedSaveIsThrown) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    ASSERT_TRUE(QDir().mkpath(path));
    TFileWorker worker;
    TSettingsSaver saver(worker);
    QStringList errors;
    saver.SetErrorReporter([&](const std::exception& e) { errors << QString::fromUtf8(e.what()); });
    saver.Save(path, {{"S", "a", "1"}}, false);
    try {
        saver.Finish(10000);
        // Does not end the test, so the checks after the catch still run.
        ADD_FAILURE() << "no error raised";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path);
    }
    // The failed save is given up when Finish throws; nothing remains to be tried again.
    EXPECT_FALSE(saver.Pending());
    EXPECT_TRUE(errors.isEmpty());
}

// Here the saves wait for the lock and not for a busy worker, and the joining must work the same
// way. From a=1, b=1 and then B=2, c=2 comes one write of a=1, b=2, c=2, with b spelled as in the
// first save.
TEST(SettingsSaver, ASaveKeptForTheLockIsJoinedKeyByKeyByANewerOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TFileWorker worker;
    TSettingsSaver saver(worker);
    TLockHolderProcess holder(path + QStringLiteral(".lock"));
    ASSERT_TRUE(holder.Holding());
    saver.Save(path, {{"S", "a", "1"}, {"S", "b", "1"}}, false);
    saver.Save(path, {{"s", "B", "2"}, {"S", "c", "2"}}, false);
    EXPECT_TRUE(saver.Pending());
    // While the lock is held elsewhere, not even an empty settings file may appear.
    EXPECT_FALSE(QFile::exists(path));
    holder.End();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver.Pending(); }, 10000));
    EXPECT_EQ(Read(path), QByteArray("[S]\na=1\nb=2\nc=2\n"));
}

TEST(SettingsSaver, AtExitASaveThatCannotGetTheLockInTimeIsReportedAndNothingIsWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TFileWorker worker;
    TSettingsSaver saver(worker);
    TLockHolderProcess holder(path + QStringLiteral(".lock"));
    ASSERT_TRUE(holder.Holding());
    saver.Save(path, {{"S", "a", "1"}}, false);
    try {
        // The limit is in milliseconds and the message counts whole seconds, so 100 is reported as
        // "0 s".
        saver.Finish(100);
        FAIL() << "no error raised";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path +
                                   QStringLiteral(": another instance held its lock for 0 s"));
    }
    EXPECT_FALSE(saver.Pending());
    // The lock the worker still waits for is let go of untouched once it comes.
    holder.End();
    // Waits for the worker's job to end, so the check that no file exists cannot pass merely
    // because the job had not got that far.
    ASSERT_TRUE(worker.WaitForDone(10000));
    EXPECT_FALSE(QFile::exists(path));
    TIniFile ini(path);
    // Taking the lock from here proves that the worker let go of it and did not just leave the
    // file unwritten.
    const TIniFile::TUpdate update(ini);
    EXPECT_TRUE(update.Held()) << "the lock is this process's again";
}

TEST(IniFileSave, ADefaultIsWrittenOnlyOverAValueTheFileHolds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TIniFile ini(path);
    ASSERT_EQ(ini.Save({{"S", "held", "x"}}), TIniFile::TSave::Saved);
    // The fourth value marks a default. The key "held" has x in the file and is overwritten with
    // the empty default, while "absent" has nothing to replace and is not added.
    ASSERT_EQ(ini.Save({{"S", "held", "", true}, {"S", "absent", "", true}}), TIniFile::TSave::Saved);
    EXPECT_EQ(Read(path), QByteArray("[S]\nheld=\n"));
}

TEST(IniFileSave, AnotherInstanceHoldingTheLockLeavesTheFileAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TIniFile ini(path);
    ASSERT_EQ(ini.Save({{"S", "k", "1"}}), TIniFile::TSave::Saved);
    TLockHolderProcess holder(ini.LockFileName());
    ASSERT_TRUE(holder.Holding());
    // The same obstacle shows in two ways: Save returns LockHeld, so the caller can try again,
    // while WriteString throws.
    EXPECT_EQ(ini.Save({{"S", "k", "2"}}), TIniFile::TSave::LockHeld);
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("3")), EIniFileError);
    EXPECT_EQ(Read(path), QByteArray("[S]\nk=1\n"));
    holder.End();
    // The refused save left nothing behind that blocks a second try with the same write.
    EXPECT_EQ(ini.Save({{"S", "k", "2"}}), TIniFile::TSave::Saved);
    EXPECT_EQ(Read(path), QByteArray("[S]\nk=2\n"));
}
