/*
 * Checks the path and file helpers against real files in temporary folders that are deleted at the
 * end of each test. Beyond the plain results, the tests fix the answers for empty, relative,
 * missing and blocked paths, and which calls may create folders. FileSizeOf reports trouble
 * through its return value, so its special results 0 and 1 have tests of their own.
 */
#include "uFileSizeEx.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
void WriteFile(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
}

} // namespace

TEST(IncludeTrailingBackslash, AppendsOneSeparatorUnlessAlreadyLast) {
    // An empty path stays empty, since a lone separator would turn it into the root folder.
    EXPECT_EQ(IncludeTrailingBackslash(QString()), QString());
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("a")), QStringLiteral("a/"));
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("/data/cap")), QStringLiteral("/data/cap/"));
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("/data/cap/")), QStringLiteral("/data/cap/"));
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("/")), QStringLiteral("/"));
}

TEST(ExistsSafe, TellsFilesFromFoldersAndMissingPaths) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.cap"));
    WriteFile(file, 3);
    // Its parent folder is missing too, not just the file.
    const QString missing = dir.filePath(QStringLiteral("none/b.cap"));

    EXPECT_TRUE(FileExistsSafe(file));
    EXPECT_FALSE(FolderExistsSafe(file));
    EXPECT_TRUE(FolderExistsSafe(dir.path()));
    EXPECT_FALSE(FileExistsSafe(dir.path()));
    EXPECT_FALSE(FileExistsSafe(missing));
    EXPECT_FALSE(FolderExistsSafe(missing));
    EXPECT_FALSE(FileExistsSafe(QString()));
    EXPECT_FALSE(FolderExistsSafe(QString()));
}

TEST(VolumeReady, JudgesAPathByItsNearestExistingAncestor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(VolumeReady(dir.path()));
    EXPECT_TRUE(VolumeReady(dir.filePath(QStringLiteral("not/yet/there/x.cap"))));
    // A relative path with no existing folder of its own is judged by the current directory.
    EXPECT_TRUE(VolumeReady(QStringLiteral("no-such-folder/x.cap")));
    // Asking must not create anything along the path.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("not"))).exists());
}

TEST(EnsureFolderFor, CreatesAllMissingParentsButNotTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a/b/c/x.cap"));
    EXPECT_TRUE(EnsureFolderFor(file));
    EXPECT_TRUE(FolderExistsSafe(dir.filePath(QStringLiteral("a/b/c"))));
    EXPECT_FALSE(FileExistsSafe(file));
    // A folder that already exists counts as success, so callers can repeat the call before each
    // write.
    EXPECT_TRUE(EnsureFolderFor(file));
    // A bare file name has no folder to create, which is success as well.
    EXPECT_TRUE(EnsureFolderFor(QStringLiteral("bare.cap")));
}

TEST(EnsureFolderFor, FailsWhenAFileBlocksThePath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    WriteFile(blocker, 1);
    // A regular file cannot contain subfolders, so creating blocker/sub has to fail and be
    // reported.
    EXPECT_FALSE(EnsureFolderFor(blocker + QStringLiteral("/sub/x.cap")));
}

TEST(FileSizeOf, GivesTheExactSizeAndZeroForMissingFilesAndFolders) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath(QStringLiteral("empty.cap"));
    const QString full = dir.filePath(QStringLiteral("full.cap"));
    WriteFile(empty, 0);
    WriteFile(full, 70001);
    EXPECT_EQ(FileSizeOf(empty), 0);
    EXPECT_EQ(FileSizeOf(full), 70001);
    EXPECT_EQ(FileSizeOf(dir.filePath(QStringLiteral("missing.cap"))), 0);
    // File systems often report a nonzero size for a folder, so the 0 has to come from telling
    // folders apart.
    EXPECT_EQ(FileSizeOf(dir.path()), 0);
}

TEST(FileSizeOf, GivesOneForAFileThatCannotBeOpened) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("locked.cap"));
    WriteFile(file, 10);
    // No descriptor left to open it with: root cannot open it either, whatever its permissions.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit none = saved;
    // Only the soft limit drops; the hard limit stays, so the process may raise it again without
    // privileges. Descriptors already open keep working.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The result is kept and the limit restored before anything is checked, so that reporting a
    // failure can open files again.
    const qint64 size = FileSizeOf(file);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The file holds 10 bytes; the 1 means present but unreadable, distinct from the 0 for a
    // missing file.
    EXPECT_EQ(size, 1);
}
