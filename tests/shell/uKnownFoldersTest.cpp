/*
 * Checks where the special folders are looked up on Linux, and that a lookup gives one trailing
 * slash and creates nothing. Each test builds a temporary folder, points the environment variables
 * at it through guards, and compares the result of SpecialFolder with paths inside it.
 */
#include "uKnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Sets an environment variable for one test and puts the old value back.
class TEnvGuard {
public:
    TEnvGuard(const char* name, const QByteArray& value)
        : FName(name), FHad(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
        qputenv(name, value);
    }
    ~TEnvGuard() {
        // An unset variable and one set to empty both read back as empty, so FHad decides between
        // restoring and removing.
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

TEST(uKnownFoldersTest, LocalAppDataFollowsXdgDataHome) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With or without a slash at the end of the variable, the result ends in exactly one.
    for (const QString& given : {dir.path(), dir.path() + QStringLiteral("/")}) {
        const TEnvGuard env("XDG_DATA_HOME", QFile::encodeName(given));
        EXPECT_EQ(SpecialFolder(TKnownFolder::LocalAppData), dir.path() + QStringLiteral("/")) << given.toStdString();
    }
    const QString absent = dir.filePath(QStringLiteral("not/yet"));
    const TEnvGuard env("XDG_DATA_HOME", QFile::encodeName(absent));
    EXPECT_EQ(SpecialFolder(TKnownFolder::LocalAppData), absent + QStringLiteral("/"));
    EXPECT_FALSE(QFileInfo::exists(absent));
}

TEST(uKnownFoldersTest, DocumentsFollowsUserDirsFile) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const TEnvGuard homeEnv("HOME", QFile::encodeName(home.path()));
    const TEnvGuard configEnv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".config")));

    // No user-dirs file exists yet, so only the shape of the fallback is checked, not its name.
    const QString documents = SpecialFolder(TKnownFolder::Documents);
    EXPECT_TRUE(documents.startsWith(home.path() + QStringLiteral("/"))) << documents.toStdString();
    EXPECT_TRUE(documents.endsWith(QStringLiteral("/"))) << documents.toStdString();
    EXPECT_FALSE(documents.endsWith(QStringLiteral("//"))) << documents.toStdString();

    QFile userDirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    // Closing writes the buffered text to disk, so that the next lookup can read it.
    userDirs.close();
    EXPECT_EQ(SpecialFolder(TKnownFolder::Documents), home.path() + QStringLiteral("/Papers/"));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Papers"))));
}

} // namespace
