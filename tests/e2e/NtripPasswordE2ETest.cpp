/*
 * Runs the program against a local caster with a password that is hard to pass on unchanged, and
 * follows that password from its source to the request. Each case has a caster, a program and a
 * temporary folder of its own, so nothing carries over from one source to the next. The request
 * proves the password arrived; the event command's environment, the output, the log and the files
 * under the program's home are then searched for it. A second test covers password files that
 * yield nothing.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "E2eFixture.h"
#include "support/NtripCaster.h"

namespace {

// Blanks at both ends, both quotes, a backslash, '#', '=', '$' and UTF-8: each of them an environment file
// read by systemd would change.
const QByteArray Password = "  Qz7 pa$$ \"w\\ord' #=\xc3\xa4\xe2\x82\xac ";
// An inner piece without outer blanks, quotes or backslash: a copy that was trimmed or escaped on
// its way would no longer match the whole password, but still contains this.
const QByteArray Core = "Qz7 pa$$"; // what any leak of it would show

// Names no password source, so that each case can add just its own. The user name given here is
// the "kx9:" in the expected Authorization header.
QStringList NtripArgs(quint16 port, const QString& folder) {
    return {QStringLiteral("-s"),
            QStringLiteral("kx9"),
            QStringLiteral("-ntrip"),
            QStringLiteral("-i"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),
            QString::number(port),
            QStringLiteral("--mountpoint"),
            QStringLiteral("MOUNT"),
            QStringLiteral("--ntrip-user"),
            QStringLiteral("kx9"),
            QStringLiteral("-d"),
            folder,
            QStringLiteral("+l"),
            QStringLiteral("+a")};
}

} // namespace

// From a file, a systemd credential or the environment, the password reaches the caster byte for byte and shows
// nowhere else: not in the output, the log, the settings file, nor the environment of an event command.
TEST_F(E2e, NtripPassword_FromAFileOrCredentialReachesTheCasterAndNothingElse) {
    enum class TFrom { File, Credential, Environment };
    const struct {
        TFrom from;
        const char* what;
    } cases[] = {{TFrom::File, "--ntrip-password-file"},
                 {TFrom::Credential, "$CREDENTIALS_DIRECTORY/ntrip-password"},
                 {TFrom::Environment, "VANTREL_NTRIP_PASSWORD"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds the password file and the event file. Under program.Home() the search of all files
        // further down would take the password file for a leak.
        QTemporaryDir outside;
        ASSERT_TRUE(outside.isValid());
        NtripCaster caster(NtripCaster::TAnswer::ChunkedStream, SeededBytes(20000, 9));
        ASSERT_TRUE(caster.Listening());
        VantrelProcess program;
        // Both variables are cleared before a case sets its own, or a value inherited from the
        // shell running the tests could supply the password instead.
        program.UnsetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"));
        program.UnsetEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"));
        const QString folder = program.CaptureFolder();
        QStringList args = NtripArgs(caster.Port(), folder);
        const QString file = outside.filePath(QStringLiteral("kx9.password"));
        switch (c.from) {
        case TFrom::File:
            // This file ends with a newline and the credential below does not, yet both must give
            // the same request: the line end is dropped, the blank before it is kept.
            ASSERT_TRUE(WriteTestFile(file, Password + "\n"));
            args << QStringLiteral("--ntrip-password-file") << file;
            break;
        case TFrom::Credential:
            ASSERT_TRUE(WriteTestFile(outside.filePath(QStringLiteral("ntrip-password")), Password));
            program.SetEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"), outside.path());
            break;
        case TFrom::Environment:
            program.SetEnvironment(QStringLiteral("VANTREL_NTRIP_PASSWORD"), QString::fromUtf8(Password));
            break;
        }
        // The event command writes its whole environment at the first event: the clock's state or the outage
        // once the stream has been silent for a second.
        const QString events = outside.filePath(QStringLiteral("event.env"));
        // The output goes to a second name and is then renamed, so the file appears under its
        // final name only once it is complete; END marks that env ran through.
        args << QStringLiteral("--outage-after") << QStringLiteral("1") << QStringLiteral("--on-event")
             << QStringLiteral("{ env; echo END; } > '%1.tmp' && mv '%1.tmp' '%1'").arg(events);
        ASSERT_TRUE(program.Start(args));
        ASSERT_TRUE(WaitUntil([&] { return caster.Requests().size() >= 1; })) << program.Describe().toStdString();
        // Compared in Base64 over user and password together, so a single lost blank or changed
        // byte makes the header differ.
        EXPECT_TRUE(
            caster.Requests().value(0).contains("Authorization: Basic " + ("kx9:" + Password).toBase64() + "\r\n"))
            << caster.Requests().value(0).toStdString();
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(events).endsWith("END\n"); }))
            << program.Describe().toStdString();
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        EXPECT_EQ(program.ExitCode(), 0);

        const QByteArray environment = ReadWholeFile(events);
        // Shows that the file really comes from an event command; on an empty file the two checks
        // after it would pass without meaning anything.
        EXPECT_TRUE(environment.contains("VANTREL_EVENT=")) << environment.toStdString();
        EXPECT_FALSE(environment.contains(Core)) << environment.toStdString();
        // The variable's name must be gone too, also in the case where the program itself was
        // started with it.
        EXPECT_FALSE(environment.contains("VANTREL_NTRIP_PASSWORD")) << environment.toStdString();
        for (const QByteArray& text :
             {program.StdoutBytes(), program.Stderr().toUtf8(), program.LogFileText().toUtf8()})
            EXPECT_FALSE(text.contains(Core)) << text.toStdString();
        EXPECT_FALSE(program.LogFileText().isEmpty());
        // Searched after the exit, when the program writes no more. The settings file is not left
        // out, since none of these three sources may store the password there.
        QDirIterator files(program.Home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_FALSE(ReadWholeFile(path).contains(Core)) << path.toStdString();
        }
        const IniContents ini = ReadIni(program.SettingsPath());
        // Only the path is stored, and only when the option gave one; for the other two sources
        // the key is absent or empty, which value() turns into an empty string.
        EXPECT_EQ(ini.value(QStringLiteral("vantrel_kx9_")).value(QStringLiteral("ntrippasswordfile")),
                  c.from == TFrom::File ? file : QString());
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}

// An unattended start says on standard error which file gives no password, and why, without a byte of it.
TEST_F(E2e, NtripPassword_AFileThatGivesNoneIsRefusedOnStandardError) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString missing = outside.filePath(QStringLiteral("missing.password"));
    const QString empty = outside.filePath(QStringLiteral("empty.password"));
    // An empty file can be opened and read, so it reaches a different refusal from the missing
    // one, which fails at opening.
    ASSERT_TRUE(WriteTestFile(empty, ""));
    const struct {
        QString path;
        QString why;
    } cases[] = {{missing, QStringLiteral("cannot be read: No such file or directory")},
                 {empty, QStringLiteral("holds no password")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        VantrelProcess program;
        ASSERT_TRUE(program.Start({QStringLiteral("-s"), QStringLiteral("kx9"), QStringLiteral("-ntrip"),
                                   QStringLiteral("--ntrip-password-file"), c.path}));
        // The refusal does not end the program: it must still come up, and later leave on SIGTERM.
        ASSERT_TRUE(program.WaitForStartup()) << program.Describe().toStdString();
        // The path stands in the line twice, first as the refused option value and then inside the
        // reason.
        const QString line = QStringLiteral("vantrel: Command line refuses --ntrip-password-file '") + c.path +
                             QStringLiteral("' (password file ") + c.path + QLatin1Char(' ') + c.why +
                             QStringLiteral("); NtripPasswordFile stays unset");
        EXPECT_TRUE(WaitUntil([&] { return program.Stderr().contains(line); })) << program.Describe().toStdString();
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit()) << program.Describe().toStdString();
        // Looked at after the exit, so a save at shutdown is covered as well: a refused path must
        // not stay behind as a setting for the next start.
        EXPECT_FALSE(ReadWholeFile(program.SettingsPath()).contains("NtripPasswordFile"));
        EXPECT_EQ(program.SanitizerReport(), QString());
    }
}
