#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "TFileWorker.h"
#include "TIniFile.h"
#include "TSettingsSaver.h"
#include "support/LockHolderProcess.h"
#include "support/QtPrinters.h"
#include "uErrors.h"

namespace {
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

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
        saver.Finish(100);
        FAIL() << "no error raised";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path +
                                   QStringLiteral(": another instance held its lock for 0 s"));
    }
    EXPECT_FALSE(saver.Pending());
    // The lock the worker still waits for is let go of untouched once it comes.
    holder.End();
    ASSERT_TRUE(worker.WaitForDone(10000));
    EXPECT_FALSE(QFile::exists(path));
    TIniFile ini(path);
    const TIniFile::TUpdate update(ini);
    EXPECT_TRUE(update.Held()) << "the lock is this process's again";
}

TEST(IniFileSave, ADefaultIsWrittenOnlyOverAValueTheFileHolds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TIniFile ini(path);
    ASSERT_EQ(ini.Save({{"S", "held", "x"}}), TIniFile::TSave::Saved);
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
    EXPECT_EQ(ini.Save({{"S", "k", "2"}}), TIniFile::TSave::LockHeld);
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("3")), EIniFileError);
    EXPECT_EQ(Read(path), QByteArray("[S]\nk=1\n"));
    holder.End();
    EXPECT_EQ(ini.Save({{"S", "k", "2"}}), TIniFile::TSave::Saved);
    EXPECT_EQ(Read(path), QByteArray("[S]\nk=2\n"));
}
