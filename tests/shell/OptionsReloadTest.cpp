/*
 * Checks what a reload makes of changed options, first as a plain function and then through a
 * running window. ReloadOptions gets the start's arguments, the defaults and a function that
 * returns a parsed file, so the table test needs no disk. The window tests write real files, start
 * the window, rewrite those files and call its own ReloadOptions, then compare the settings and
 * the log lines. The password tests also set environment variables, which belong to the whole
 * process and are therefore cleared by a scope guard.
 */
#include <QScopeGuard>

#include "NtripPasswordSource.h"
#include "WindowFixture.h"
#include "uOptionsReload.h"

namespace {
// Files by path, read by the reload as if from disk.
std::function<TOptionsFile(const QString&)> Files(const QHash<QString, QString>& texts) {
    // The texts are captured by value, so the returned function stays usable after the caller's
    // hash is gone.
    return [texts](const QString& path) {
        // A path that is not in the hash gives the error of an unreadable file, which is how the
        // "gone.conf" case arises.
        return texts.contains(path) ? ParseOptionsFile(path, texts.value(path))
                                    : TOptionsFile{{}, path + QStringLiteral(": the options file cannot be read")};
    };
}

// Truncating matters because the tests write the same path again: a shorter text must not keep the
// tail of the longer one. A failed ASSERT leaves only this helper, not the test that called it.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}
} // namespace

TEST(OptionsReload, WorksOutTheSettingsAsAStartWould) {
    // Serves both as input to the reload and as the base of the expected result, so a case lists
    // just the keys that change.
    const QHash<QString, QString> defaults{{"Server", "0"},     {"Port", "1001"},  {"KeepDays", ""},
                                           {"Timeout", "20.0"}, {"Log2File", "0"}, {"Gzip", "0"}};
    const QHash<QString, QString> files{{"a.conf", "-server\n-p 2101\n--keep-days 30\n+l\n"},
                                        {"b.conf", "--gzip\n-t 40\n"},
                                        {"bad.conf", "-p 1\n--keep-days 7d\n"},
                                        {"open.conf", "--on-event 'x\n"}};
    // In the second case Port goes 9, 2101, 7, while "-client" and "-l" put Server and Log2File
    // back to "0" after a.conf had set them, leaving Port and KeepDays as the differences. In the
    // fourth, the quotes round /srv/x are removed and a slash is added, and the site "AB" becomes
    // "ab__", lower case and filled up to four characters.
    const struct {
        QStringList arguments;
        QHash<QString, QString> expected; // the keys that differ from the defaults
        QString error;
    } cases[] = {
        {{"-s", "abcd", "--options-file", "a.conf"},
         {{"Server", "1"}, {"Port", "2101"}, {"KeepDays", "30"}, {"Log2File", "1"}, {"Site", "abcd"}},
         {}},
        // What comes later wins, from the file or the command line.
        {{"-p", "9", "--options-file", "a.conf", "-p", "7", "-client", "-l"}, {{"Port", "7"}, {"KeepDays", "30"}}, {}},
        {{"--options-file", "a.conf", "--options-file", "b.conf", "--no-gzip"},
         {{"Server", "1"}, {"Port", "2101"}, {"KeepDays", "30"}, {"Log2File", "1"}, {"Timeout", "40"}},
         {}},
        {{"-d", "'/srv/x'", "-s", "AB", "--options-file", "b.conf"},
         {{"OutPath", "/srv/x/"}, {"Site", "ab__"}, {"Gzip", "1"}, {"Timeout", "40"}},
         {}},
        {{"--options-file", "a.conf", "--options-file", "bad.conf"}, {}, "bad.conf:2: --keep-days '7d' is not valid"},
        {{"--options-file", "open.conf"}, {}, "open.conf:1: the quote (') at column 12 is not closed"},
        {{"--options-file", "gone.conf"}, {}, "gone.conf: the options file cannot be read"},
        {{"--options-file", "a.conf", "--flush-after", "0"}, {}, "--flush-after '0' is refused ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const TReloadedOptions got = ReloadOptions(c.arguments, defaults, Files(files));
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(got.error.startsWith(c.error)) << got.error.toStdString();
            // An error yields no values at all, even where a.conf was read without trouble before
            // the bad file or option.
            EXPECT_TRUE(got.values.isEmpty());
            continue;
        }
        EXPECT_EQ(got.error, QString());
        QHash<QString, QString> expected = defaults;
        // Inserting a hash replaces the values of keys already there and adds the others, such as
        // Site and OutPath, which the defaults do not hold.
        expected.insert(c.expected);
        EXPECT_EQ(got.values, expected);
    }
}

TEST(OptionsReload, ChangeLinesNeverShowThePassword) {
    EXPECT_EQ(ReloadChangeLine("Port", "2101", "2102"), QStringLiteral(" Reload: Port '2101' -> '2102'"));
    EXPECT_EQ(ReloadChangeLine("HttpListen", "", "127.0.0.1:0"),
              QStringLiteral(" Reload: HttpListen '' -> '127.0.0.1:0'"));
    // Both passwords are passed in, yet the line says only that the value changed.
    EXPECT_EQ(ReloadChangeLine("NtripPassword", "old secret", "new secret"),
              QStringLiteral(" Reload: NtripPassword changed"));
}

// A site or folder that changes is refused by name; the rest of the file is applied.
TEST_F(Window, Reload_KeepsSiteAndFolderAndAppliesTheRest) {
    const QString conf = home.filePath(QStringLiteral("abcd.conf"));
    Write(conf, "--keep-days 30\n--framing 8N1\n");
    TfVantrel& w = Start({"-s", "abcd", "-d", capture, "--options-file", conf});
    // The same path is rewritten, since the reload reads the file named at the start. The file
    // stands after "-s" and "-d" on the command line, so its site and folder would win at a new
    // start; in the running window they are held back.
    Write(conf, "-s wxyz\n-d /elsewhere\n--keep-days 7\n--framing 7e2\n--content off\n");
    w.ReloadOptions();
    EXPECT_EQ(w.eStationName->text(), QStringLiteral("abcd"));
    EXPECT_EQ(w.eOutPath->text(), capture);
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("7"));
    EXPECT_EQ(w.eSerialFraming->text(), QStringLiteral("7E2"));
    EXPECT_FALSE(w.Station().LiveContent().enabled);
    const QStringList lines = LogLines();
    // Whole lines are compared, so the first character counts: a space for what was applied, a
    // question mark for what was held back. The new values appear as they would be used, "7e2" as
    // '7E2' and "/elsewhere" as '/elsewhere/'.
    for (const QString& line :
         {QStringLiteral(" Options reloaded from ") + conf, QStringLiteral(" Reload: KeepDays '30' -> '7'"),
          QStringLiteral(" Reload: SerialFraming '8N1' -> '7E2'"), QStringLiteral(" Reload: Content 'on' -> 'off'"),
          QStringLiteral("?Reload: Site stays 'abcd'; 'wxyz' takes effect at the next start"),
          QStringLiteral("?Reload: OutPath stays '") + capture +
              QStringLiteral("'; '/elsewhere/' takes effect at the next start")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
}

// The password file and the credential are read again; what the environment gave cannot change.
TEST_F(Window, Reload_ReadsThePasswordAgainAndNeverLogsIt) {
    QTemporaryDir outside;
    const QString credentials = outside.filePath(QStringLiteral("credentials"));
    ASSERT_TRUE(QDir().mkpath(credentials));
    const QString passwordFile = outside.filePath(QStringLiteral("pw"));
    const QString credential = credentials + QStringLiteral("/ntrip-password");
    // The guard runs on every way out, including a failed ASSERT, so later tests in this process
    // do not inherit the variables.
    const auto restore = qScopeGuard([] {
        qunsetenv("VANTREL_NTRIP_PASSWORD");
        qunsetenv("CREDENTIALS_DIRECTORY");
    });
    const struct {
        const char* name;
        QString changed; // the file rewritten between start and reload; empty: none
        QString option;  // in the options file
        bool changes;
    } cases[] = {
        {"password file", passwordFile, QStringLiteral("--ntrip-password-file ") + passwordFile, true},
        {"credential", credential, QString(), true},
        {"environment", QString(), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, because the case before may have left "second
        // secret" in one of them or removed the credential.
        Write(passwordFile, "first secret\n");
        Write(credential, "first secret\n");
        // The credential is present in the password file case too and keeps "first secret" there.
        // The expected change to "second secret" therefore also shows that the file named by the
        // option goes before the credential.
        qputenv("CREDENTIALS_DIRECTORY", credentials.toLocal8Bit());
        // With the credential removed and no password file named in the options, the environment
        // variable is the source left.
        if (c.changed.isEmpty()) {
            QFile::remove(credential);
            qputenv("VANTREL_NTRIP_PASSWORD", "first secret");
        }
        const QString conf = home.filePath(QStringLiteral("abcd.conf"));
        // For a case without an option this adds just an empty line, which the parser skips.
        Write(conf, "-ntrip\n--mountpoint M\n" + c.option.toUtf8() + "\n");
        TfVantrel& w = Start({"-s", "abcd", "-d", capture, "--options-file", conf});
        ASSERT_EQ(w.StationInputs().ntripPassword, QStringLiteral("first secret"));
        if (!c.changed.isEmpty())
            Write(c.changed, "second secret\n");
        w.ReloadOptions();
        EXPECT_EQ(w.StationInputs().ntripPassword,
                  c.changes ? QStringLiteral("second secret") : QStringLiteral("first secret"));
        EXPECT_EQ(Count(QStringLiteral(" Reload: NtripPassword changed")), c.changes ? 1 : 0);
        EXPECT_EQ(Count(QStringLiteral(" Reload: nothing changed")), c.changes ? 0 : 1);
        EXPECT_FALSE(w.mLog->toPlainText().contains(QStringLiteral("second secret")));
        // The next case needs a window of its own, with a log that does not already hold this
        // case's reload lines.
        window.reset();
    }
}

TEST_F(Window, Reload_ACredentialThatCannotBeUsedChangesNothing) {
    QTemporaryDir credentials;
    const auto restore = qScopeGuard([] { qunsetenv("CREDENTIALS_DIRECTORY"); });
    Write(credentials.filePath(QStringLiteral("ntrip-password")), "secret\n");
    qputenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit());
    const QString conf = home.filePath(QStringLiteral("abcd.conf"));
    Write(conf, "--keep-days 30\n");
    TfVantrel& w = Start({"-s", "abcd", "-d", capture, "--options-file", conf});
    Write(conf, "--keep-days 7\n");
    // The file is now empty. The keep-days change written just before is valid by itself, but the
    // reload takes all or nothing, so it must stay at 30 as well.
    Write(credentials.filePath(QStringLiteral("ntrip-password")), "");
    w.ReloadOptions();
    EXPECT_EQ(w.ArchiveOptions.keepDays, QStringLiteral("30"));
    EXPECT_EQ(w.StationInputs().ntripPassword, QStringLiteral("secret"));
    EXPECT_EQ(Count(QStringLiteral("?Options not reloaded, nothing changed: NTRIP credential ntrip-password: "
                                   "password file ") +
                    credentials.filePath(QStringLiteral("ntrip-password")) + QStringLiteral(" holds no password")),
              1)
        << LogLines().join('\n').toStdString();
}
