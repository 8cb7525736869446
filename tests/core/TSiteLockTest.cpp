/*
 * Exercises the per-site lock file that keeps two processes from capturing the same site into the
 * same folder. Acquire makes missing folders, contends for the file and leaves the holder's pid in
 * it; the status tells a held lock from one taken by another or one that could not be tried, and
 * Release gives the lock up and removes the file. Acquire may be repeated on the same object, and
 * that is also how a holder finds out that its file has been replaced. The last test fixes the
 * file naming and the wording of the messages.
 */
#include "TSiteLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

#include "support/LockHolderProcess.h"
#include "support/QtPrinters.h"

namespace {

using TStatus = TSiteLock::TStatus;

class TSiteLockTest : public ::testing::Test {
protected:
    QString PathOf(const QString& name) const { return dir.filePath(name); }
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        // The marker keeps a file that cannot be opened distinct from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static QByteArray OwnPid() { return QByteArray::number(QCoreApplication::applicationPid()) + '\n'; }

    QTemporaryDir dir;
};

// Both objects live in one process, so the lock must belong to the object or its open file. A
// classic POSIX record lock belongs to the whole process and would let the second one in.
TEST_F(TSiteLockTest, TwoLocksOnOneFileContendAsTwoProcessesDo) {
    const QString file = PathOf(QStringLiteral("abcd.lock"));
    TSiteLock first, second;
    EXPECT_EQ(first.Acquire(file), TStatus::Held);
    EXPECT_EQ(ReadFile(file), OwnPid());
    EXPECT_EQ(second.Acquire(file), TStatus::TakenByOther);
    // The pid is that of the holder, which here happens to be this same process.
    EXPECT_EQ(second.OwnerPid(), QCoreApplication::applicationPid());
    EXPECT_FALSE(second.Held());
    // The name is kept after a refusal, so messages can still say which file was contested.
    EXPECT_EQ(second.FileName(), file);

    EXPECT_EQ(first.Acquire(file), TStatus::Held); // again: still held, no new contest
    EXPECT_EQ(second.Acquire(file), TStatus::TakenByOther);

    first.Release();
    EXPECT_FALSE(QFile::exists(file)); // no lock file left behind
    EXPECT_EQ(first.Status(), TStatus::Released);
    EXPECT_EQ(second.Acquire(file), TStatus::Held);
    EXPECT_EQ(first.Acquire(file), TStatus::TakenByOther);
}

TEST_F(TSiteLockTest, OtherSitesAndOtherFoldersAreNotAffected) {
    TSiteLock abcdHere, efghHere, abcdThere;
    EXPECT_EQ(abcdHere.Acquire(TSiteLock::FileNameFor(dir.path(), QStringLiteral("abcd"))), TStatus::Held);
    EXPECT_EQ(efghHere.Acquire(TSiteLock::FileNameFor(dir.path(), QStringLiteral("efgh"))), TStatus::Held);
    // The folder "other" does not exist yet; Acquire makes it. The same site name in another
    // folder is another file, so there is no contest.
    EXPECT_EQ(abcdThere.Acquire(TSiteLock::FileNameFor(PathOf(QStringLiteral("other/")), QStringLiteral("abcd"))),
              TStatus::Held);
}

TEST_F(TSiteLockTest, TakingAnotherFileLetsGoOfTheFirst) {
    const QString abcd = PathOf(QStringLiteral("abcd.lock"));
    const QString efgh = PathOf(QStringLiteral("efgh.lock"));
    TSiteLock moving, other;
    ASSERT_EQ(moving.Acquire(abcd), TStatus::Held);
    EXPECT_EQ(moving.Acquire(efgh), TStatus::Held);
    // Moving to another file releases the first as Release does, including removal of the file.
    EXPECT_FALSE(QFile::exists(abcd));
    EXPECT_EQ(other.Acquire(abcd), TStatus::Held);
    // The earlier lock is given up before the new one is tried, so a refusal leaves the object
    // with neither.
    EXPECT_EQ(other.Acquire(efgh), TStatus::TakenByOther); // other let go of abcd for this try
    // Refused on one file, the object holds nothing: the earlier lock is not kept as a fallback.
    EXPECT_EQ(moving.Acquire(abcd), TStatus::Held);
    // Possible because the line above moved the other object from efgh back to abcd.
    EXPECT_EQ(other.Acquire(efgh), TStatus::Held);
}

TEST_F(TSiteLockTest, AnotherProcessIsNamedByItsPidAndItsLockEndsWithIt) {
    const QString file = PathOf(QStringLiteral("abcd.lock"));
    TLockHolderProcess other(file);
    ASSERT_TRUE(other.Holding());
    TSiteLock lock;
    EXPECT_EQ(lock.Acquire(file), TStatus::TakenByOther);
    EXPECT_EQ(lock.OwnerPid(), other.Pid());
    // It ends without removing its file, as a crashed instance would.
    other.End();
    // A leftover file alone does not mean the site is taken: the system drops the lock when its
    // process ends, so the next Acquire succeeds on the same file.
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(lock.Acquire(file), TStatus::Held);
    EXPECT_EQ(ReadFile(file), OwnPid()); // its stale pid is replaced
}

TEST_F(TSiteLockTest, MissingFoldersAreMadeAndAFileInTheirPlaceIsNamedAsWhyThereIsNoLock) {
    TSiteLock nested;
    EXPECT_EQ(nested.Acquire(PathOf(QStringLiteral("new/deeper/abcd.lock"))), TStatus::Held);

    const QString plain = PathOf(QStringLiteral("plain"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // With "/sub" in between, the message still names the plain file as the obstacle, while the
    // folder it could not create is the full one requested.
    for (const QString& name : {plain + QStringLiteral("/abcd.lock"), plain + QStringLiteral("/sub/abcd.lock")}) {
        TSiteLock lock;
        EXPECT_EQ(lock.Acquire(name), TStatus::NoFolder) << name.toStdString();
        EXPECT_TRUE(lock.Failed());
        EXPECT_EQ(lock.ErrorText(), QStringLiteral("Cannot create folder ") + QFileInfo(name).path() +
                                        QStringLiteral("/: ") + plain + QStringLiteral(" is not a folder"));
        EXPECT_EQ(lock.FileName(), name);
    }

    // Once the folder can be made, the next try makes it and takes the lock.
    TSiteLock later;
    const QString name = plain + QStringLiteral("/sub/abcd.lock");
    ASSERT_EQ(later.Acquire(name), TStatus::NoFolder);
    ASSERT_TRUE(QFile::remove(plain));
    // The same object recovers: a failed try leaves nothing behind that blocks the next one, and
    // Failed is cleared.
    EXPECT_EQ(later.Acquire(name), TStatus::Held);
    EXPECT_FALSE(later.Failed());
    EXPECT_EQ(ReadFile(name), OwnPid());
}

TEST_F(TSiteLockTest, AFileRemovedFromUnderTheHolderIsNotRemovedAgainWhenItIsAnothersNow) {
    const QString file = PathOf(QStringLiteral("abcd.lock"));
    TSiteLock first, second, third;
    ASSERT_EQ(first.Acquire(file), TStatus::Held);
    // On Unix the name goes but the open, locked file lives on unnamed. The first object still has
    // its lock, only no longer on the file found under this name.
    ASSERT_TRUE(QFile::remove(file)); // a clean-up of old files, say
    EXPECT_FALSE(first.InPlace());
    ASSERT_EQ(second.Acquire(file), TStatus::Held);
    // Release has to notice that the name now leads to a different file. Removing it by name alone
    // would delete the second holder's file and let a third one in.
    first.Release();
    EXPECT_EQ(ReadFile(file), OwnPid());
    // The pid text cannot tell the holders apart, since both are this process; the refusal proves
    // that the second lock is intact.
    EXPECT_EQ(third.Acquire(file), TStatus::TakenByOther);
    EXPECT_TRUE(second.InPlace());
}

TEST_F(TSiteLockTest, HolderNoticesItsFileWasReplacedAndContendsAfresh) {
    const QString file = PathOf(QStringLiteral("abcd.lock"));
    TSiteLock first, second;
    ASSERT_EQ(first.Acquire(file), TStatus::Held);
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(second.Acquire(file), TStatus::Held);
    // Repeating Acquire on a held lock normally just confirms it. Here the file under the name is
    // no longer the one held, so the object must compete again, and it loses.
    EXPECT_EQ(first.Acquire(file), TStatus::TakenByOther);
}

TEST_F(TSiteLockTest, FileNameAndMessages) {
    struct Case {
        const char* folder;
        const char* site;
        const char* expected;
    };
    // The site is trimmed, lowercased and padded with underscores to four characters, so "ab"
    // becomes "ab__". A slash is added only where the folder lacks one, and an empty folder gives
    // a bare file name.
    for (const Case& c : std::vector<Case>{{"/srv/cap/", " AbCd ", "/srv/cap/abcd.lock"},
                                           {"/srv/cap", "ab", "/srv/cap/ab__.lock"},
                                           {"", "x9", "x9__.lock"}})
        EXPECT_EQ(TSiteLock::FileNameFor(QString::fromUtf8(c.folder), QString::fromUtf8(c.site)),
                  QString::fromUtf8(c.expected));

    const QString file = QStringLiteral("/srv/cap/abcd.lock");
    EXPECT_EQ(SiteLockRefusal(QStringLiteral("abcd"), file, 1234, 20),
              QStringLiteral("?Site abcd in /srv/cap/ is captured by process 1234; not capturing, retrying every "
                             "20.0 s"));
    // A pid of 0 stands for an unknown owner and gives "another process"; the interval is shown
    // with one decimal, so 7.04 becomes 7.0.
    EXPECT_EQ(SiteLockRefusal(QStringLiteral("abcd"), file, 0, 7.04),
              QStringLiteral("?Site abcd in /srv/cap/ is captured by another process; not capturing, retrying "
                             "every 7.0 s"));
    EXPECT_EQ(SiteLockTakeOver(QStringLiteral("abcd"), file),
              QStringLiteral("-Site abcd in /srv/cap/ is free again; capturing"));
    EXPECT_EQ(SiteLockUnavailable(QStringLiteral("abcd"), file,
                                  QStringLiteral("Cannot create folder /srv/cap/: Permission denied"), true),
              QStringLiteral("?Site abcd in /srv/cap/ is not locked: Cannot create folder /srv/cap/: Permission "
                             "denied; received bytes are held until the folder can be made, trying again"));
    // The last argument selects the ending: true says that received bytes are held until the
    // folder can be made, false that capturing goes on without the lock.
    EXPECT_EQ(SiteLockUnavailable(QStringLiteral("abcd"), file,
                                  QStringLiteral("Cannot lock /srv/cap/abcd.lock: No locks available"), false),
              QStringLiteral("?Site abcd in /srv/cap/ is not locked: Cannot lock /srv/cap/abcd.lock: No locks "
                             "available; capturing, trying again to lock it"));
    EXPECT_EQ(SiteLockTakenLate(QStringLiteral("abcd"), file),
              QStringLiteral("-Site abcd in /srv/cap/ is locked now; capturing"));
    // A relative folder is shown as the absolute one it means.
    EXPECT_EQ(SiteLockTakeOver(QStringLiteral("abcd"), QStringLiteral("abcd.lock")),
              QStringLiteral("-Site abcd in ") + QDir::currentPath() + QStringLiteral("/ is free again; capturing"));
}

} // namespace
