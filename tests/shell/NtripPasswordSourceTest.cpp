/*
 * Checks how an NTRIP password is obtained from outside the program: from a named file, from a
 * credential file in the folder that CREDENTIALS_DIRECTORY names, or from an environment variable.
 * The PasswordFile tests write files byte by byte and compare the password or the refusal text.
 * The OutsidePassword tests prepare the process environment first and then call
 * TakeOutsidePassword(), which changes that environment, so the variables have to be set before
 * each call.
 */
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "NtripPasswordSource.h"
#include "support/QtPrinters.h"

namespace {

// Blanks at both ends, both quotes, a backslash, '#', '=', '$' and UTF-8: what an environment file would change.
const QByteArray Awkward = "  pa$$ \"w\\ord' #=\xc3\xa4\xe2\x82\xac\t ";

// Creates the file or replaces one of the same name, and returns its path even when writing
// failed.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // ADD_FAILURE() is used because a fatal assertion needs a function returning void; the test is
    // marked as failed but goes on.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// The process's own variables, as a test left them, come back after it.
class OutsidePassword : public ::testing::Test {
protected:
    // Starts each test with no password variable and with a credentials folder that is still
    // empty, so a test has just the sources it adds itself.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qunsetenv(NtripPasswordVariable);
        qputenv("CREDENTIALS_DIRECTORY", dir.path().toLocal8Bit());
    }
    void TearDown() override {
        qunsetenv(NtripPasswordVariable);
        qunsetenv("CREDENTIALS_DIRECTORY");
    }
    QTemporaryDir dir;
};

} // namespace

// At most one LF, or one CR LF pair, is taken off the end. Everything else belongs to the
// password, including blanks, a lone CR and a byte order mark.
TEST(PasswordFile, TakesTheBytesLessOneLineEnd) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray password;
    } cases[] = {
        {"no line end", Awkward, Awkward},
        {"a line end", Awkward + "\n", Awkward},
        {"a CR LF line end", Awkward + "\r\n", Awkward},
        {"two line ends: one stays", Awkward + "\n\n", Awkward + "\n"},
        {"a CR alone stays", Awkward + "\r", Awkward + "\r"},
        {"a line end inside stays", "two\nlines\n", "two\nlines"},
        {"a byte order mark stays", "\xef\xbb\xbfpw", "\xef\xbb\xbfpw"},
        {"the longest", QByteArray(MaxPasswordFileBytes, 'x') + "\n", QByteArray(MaxPasswordFileBytes, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same file name; opening it for writing truncates it, so nothing
        // remains of a longer case before.
        const TPasswordRead read = ReadPasswordFile(WriteFile(dir, QStringLiteral("pw"), c.bytes));
        ASSERT_TRUE(read.password.has_value()) << read.problem.toStdString();
        // Compared as UTF-8 bytes, so a character lost or altered in the conversion to QString and
        // back would show.
        EXPECT_EQ(read.password->toUtf8(), c.password);
        EXPECT_EQ(read.problem, QString());
    }
}

// Refused with the file's name and why, never with what it holds.
TEST(PasswordFile, RefusesAFileThatGivesNoPasswordByName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This makes 4098 bytes. The longest password with its line end is accepted in the test above,
    // so the surplus here is deliberately not a line end.
    const QString tooLong = WriteFile(dir, QStringLiteral("long"), QByteArray(MaxPasswordFileBytes, 'L') + "LL");
    // In UTF-8 the byte E4 opens a three-byte character, but a plain "s" follows it, so the text
    // cannot be decoded.
    const QString notUtf8 = WriteFile(dir, QStringLiteral("latin1"), "p\xe4sswordX\n");
    const QString empty = WriteFile(dir, QStringLiteral("empty"), "");
    // Not an empty file, yet nothing is left once the line end is taken off, so it is refused with
    // the same words.
    const QString lineEnd = WriteFile(dir, QStringLiteral("newline"), "\r\n");
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString folder = dir.path();
    const struct {
        QString path;
        QString problem;
    } cases[] = {
        {missing,
         QStringLiteral("password file ") + missing + QStringLiteral(" cannot be read: No such file or directory")},
        {folder, QStringLiteral("password file ") + folder + QStringLiteral(" is a folder")},
        {empty, QStringLiteral("password file ") + empty + QStringLiteral(" holds no password")},
        {lineEnd, QStringLiteral("password file ") + lineEnd + QStringLiteral(" holds no password")},
        {tooLong, QStringLiteral("password file ") + tooLong + QStringLiteral(" is longer than 4096 bytes")},
        {notUtf8, QStringLiteral("password file ") + notUtf8 + QStringLiteral(" is not UTF-8 text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const TPasswordRead read = ReadPasswordFile(c.path);
        EXPECT_FALSE(read.password.has_value());
        EXPECT_EQ(read.problem, c.problem);
        // The check gives the same sentence as the read, so a caller can refuse a path beforehand
        // with the text that reading it would give.
        EXPECT_EQ(CheckPasswordFile(c.path), c.problem);
    }
    EXPECT_EQ(CheckPasswordFile(QString()), QString()) << "no file named: nothing to refuse";
    EXPECT_EQ(CheckPasswordFile(WriteFile(dir, QStringLiteral("good"), "pw\n")), QString());
}

TEST_F(OutsidePassword, TheCredentialWinsOverTheEnvironmentWhichIsRemoved) {
    // A credential is a file with a fixed name inside the credentials folder, and its line end is
    // dropped as for a password file.
    WriteFile(dir, QString::fromLatin1(NtripPasswordCredential), Awkward + "\n");
    qputenv(NtripPasswordVariable, "from-the-environment");
    const TOutsidePassword taken = TakeOutsidePassword();
    ASSERT_TRUE(taken.password.has_value());
    EXPECT_EQ(taken.password->toUtf8(), Awkward);
    EXPECT_EQ(taken.from, QStringLiteral("credential ntrip-password"));
    EXPECT_EQ(taken.problem, QString());
    // The variable is removed although its value lost to the credential; otherwise the unused
    // password would stay in the environment.
    EXPECT_FALSE(qEnvironmentVariableIsSet(NtripPasswordVariable));
}

TEST_F(OutsidePassword, TheEnvironmentWithoutACredentialIsTakenAndRemoved) {
    qputenv(NtripPasswordVariable, Awkward);
    const TOutsidePassword taken = TakeOutsidePassword();
    ASSERT_TRUE(taken.password.has_value());
    EXPECT_EQ(taken.password->toUtf8(), Awkward);
    EXPECT_EQ(taken.from, QStringLiteral("VANTREL_NTRIP_PASSWORD"));
    EXPECT_FALSE(qEnvironmentVariableIsSet(NtripPasswordVariable));
    // The first call removed the variable and the credentials folder is empty, so the second finds
    // nothing. A caller has to keep the first result.
    EXPECT_FALSE(TakeOutsidePassword().password.has_value()) << "taken once";
}

// An empty credential is said and not used; the variable, still there, is the next in line.
TEST_F(OutsidePassword, AnEmptyCredentialIsNamedAndTheEnvironmentUsed) {
    const QString path = WriteFile(dir, QString::fromLatin1(NtripPasswordCredential), "");
    qputenv(NtripPasswordVariable, "from-the-environment");
    const TOutsidePassword taken = TakeOutsidePassword();
    // A problem and a password can come back together, so a problem text alone does not mean that
    // no password was found.
    EXPECT_EQ(taken.problem, QStringLiteral("credential ntrip-password: password file ") + path +
                                 QStringLiteral(" holds no password"));
    EXPECT_EQ(taken.password, std::optional<QString>(QStringLiteral("from-the-environment")));
    EXPECT_FALSE(qEnvironmentVariableIsSet(NtripPasswordVariable));
}

TEST_F(OutsidePassword, NeitherGivesNone) {
    const TOutsidePassword taken = TakeOutsidePassword();
    EXPECT_FALSE(taken.password.has_value());
    // Having no password from outside is an ordinary state and is not reported as a problem.
    EXPECT_EQ(taken.problem, QString());
}
