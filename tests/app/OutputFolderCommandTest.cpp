/*
 * Runs MakeOutputFolder on real paths in temporary directories and reads the result back from the
 * file system: mode and owner of what it creates, what it leaves alone, and the status and message
 * it returns when it creates nothing. StatOf and Owner give the expectations a form that holds
 * both for root and for an ordinary user.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OutputFolderCommand.h"

namespace {
// A failed stat marks the test as failed but does not end it; the caller then compares against a
// zeroed struct.
struct stat StatOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// Only root can give a folder away, so root hands it to another account and everyone else names
// themselves. The effective uid needs a passwd entry.
QString Owner() {
    return ::geteuid() == 0 ? QStringLiteral("nobody") : QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
}
} // namespace

// A service's umask (0027) must not shut its user out of a folder above its own.
TEST(OutputFolder, MissingFoldersAreMadeTheSitesOwnForItsUserTheOnesAboveOpenToAll) {
    QTemporaryDir dir;
    // Under this mask a plain mkdir with 0755 would give 0700, so the modes expected below cannot
    // come from mkdir alone. The mask is process-wide, hence restored before the first check.
    const mode_t was = ::umask(0077);
    const TOutputFolderResult made = MakeOutputFolder(dir.filePath(QStringLiteral("srv/capture/abcd/")), Owner());
    ::umask(was);
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.message, QString());
    const struct stat site = StatOf(dir.filePath(QStringLiteral("srv/capture/abcd")));
    EXPECT_EQ(site.st_mode & 07777, 0750u);
    EXPECT_EQ(site.st_uid, ::getpwnam(Owner().toLocal8Bit().constData())->pw_uid);
    for (const char* above : {"srv", "srv/capture"}) {
        const struct stat info = StatOf(dir.filePath(QLatin1String(above)));
        EXPECT_EQ(info.st_mode & 07777, 0755u) << above;
        EXPECT_EQ(info.st_uid, ::geteuid()) << above;
    }
}

TEST(OutputFolder, AnExistingFolderIsLeftAsItIs) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Neither 0750 nor 0755, so a mode set by MakeOutputFolder would show.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0701), 0);
    EXPECT_EQ(MakeOutputFolder(folder, Owner()).status, 0);
    EXPECT_EQ(StatOf(folder).st_mode & 07777, 0701u);
    EXPECT_EQ(StatOf(folder).st_uid, ::geteuid());
}

// Only a wrong owner stops the start; a folder that cannot be made now is the start's to tell and wait for.
TEST(OutputFolder, AFileInTheWayIsNamedAndAnUnknownUserRefused) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("afile")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const TOutputFolderResult blocked = MakeOutputFolder(dir.filePath(QStringLiteral("afile/abcd")), Owner());
    EXPECT_EQ(blocked.status, 0);
    EXPECT_TRUE(blocked.message.contains(dir.filePath(QStringLiteral("afile")) + QStringLiteral(" is not a folder")))
        << blocked.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("afile/abcd"))));

    // Status 2 must also leave no folder behind.
    const TOutputFolderResult unknown =
        MakeOutputFolder(dir.filePath(QStringLiteral("x")), QStringLiteral("no-such-user-here"));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.message.contains(QStringLiteral("no-such-user-here")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
}
