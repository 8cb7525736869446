/*
 * Checks that output folders are created together with missing parents, and that a failure yields
 * a reason precise enough to act on. MakeFolder takes a folder path and MakeFolderFor a file path;
 * both return success and fill the caller's reason text, which FolderFailure turns into the full
 * message.
 */
#include "OutputFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

namespace {

class OutputFolder : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test body be skipped, so no test runs on a missing
    // temporary folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString PathOf(const QString& name) const { return dir.filePath(name); }
    void MakeFile(const QString& name) {
        QFile file(PathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir;
};

TEST_F(OutputFolder, MissingFoldersAreMadeWithTheirParents) {
    QString reason;
    EXPECT_TRUE(MakeFolder(PathOf(QStringLiteral("a/b/c/")), reason)) << reason.toStdString();
    EXPECT_TRUE(QFileInfo(PathOf(QStringLiteral("a/b/c"))).isDir());
    EXPECT_TRUE(MakeFolder(PathOf(QStringLiteral("a/b/c")), reason)); // already there
    // The last part is taken as a file name, so only d/e is made.
    EXPECT_TRUE(MakeFolderFor(PathOf(QStringLiteral("d/e/abcd.log")), reason));
    EXPECT_TRUE(QFileInfo(PathOf(QStringLiteral("d/e"))).isDir());
    EXPECT_TRUE(reason.isEmpty());
}

// Root may write anywhere, so what stands in the way here is a file where a folder should be.
TEST_F(OutputFolder, AFileInTheWayIsNamedAsTheCause) {
    MakeFile(QStringLiteral("cap"));
    struct Case {
        QString folder;
        QString blocker;
    };
    // However deep the requested folder lies, the reason names the nearest existing obstacle:
    // "cap/site/deeper" is blamed on "cap", not on "cap/site".
    for (const Case& c : {Case{PathOf(QStringLiteral("cap")), PathOf(QStringLiteral("cap"))},
                          Case{PathOf(QStringLiteral("cap/site/")), PathOf(QStringLiteral("cap"))},
                          Case{PathOf(QStringLiteral("cap/site/deeper")), PathOf(QStringLiteral("cap"))}}) {
        QString reason;
        EXPECT_FALSE(MakeFolder(c.folder, reason)) << c.folder.toStdString();
        EXPECT_EQ(reason, c.blocker + QStringLiteral(" is not a folder"));
        // cleanPath drops a trailing slash and one is added back, so "cap/site" and "cap/site/"
        // would give the same message.
        EXPECT_EQ(FolderFailure(c.folder, reason),
                  QStringLiteral("Cannot create folder ") + QDir::cleanPath(c.folder) + QStringLiteral("/: ") + reason);
    }
    QString reason;
    EXPECT_FALSE(MakeFolderFor(PathOf(QStringLiteral("cap/site/abcd.log")), reason));
    EXPECT_EQ(reason, PathOf(QStringLiteral("cap")) + QStringLiteral(" is not a folder"));
}

TEST_F(OutputFolder, TheSystemsReasonIsGivenWhenMakingAFolderFails) {
    // A name too long for the file system: the mkdir of that very folder fails.
    const QString tooLong = PathOf(QString(300, QLatin1Char('x')));
    QString reason;
    // The folder asked for is "sub", but making its parent is what fails. The reason must come
    // from that first failure; trying "sub" regardless could replace it with a less useful one.
    EXPECT_FALSE(MakeFolder(tooLong + QStringLiteral("/sub"), reason));
    EXPECT_EQ(reason, QStringLiteral("File name too long"));
}

} // namespace
