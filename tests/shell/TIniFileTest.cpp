#include "TIniFile.h"
#include "uErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

class TIniFileTest : public ::testing::Test {
protected:
    QString PathOf(const QString& name) const { return dir.filePath(name); }

    QString WriteFile(const QString& name, const QByteArray& bytes) const {
        const QString path = PathOf(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
};

const QByteArray HandWritten = "; settings written by hand\n"
                               "orphan=before any section\n"
                               "\n"
                               "[GENERAL]\n"
                               "  NAME  =  \"Quoted Value\"  \n"
                               "# hash comment=not a key\n"
                               "Single='abc'\n"
                               "Mismatched=\"abc'\n"
                               "Empty=\n"
                               "Spaced =   padded value   \n"
                               "Dup=first\n"
                               "dup=second\n"
                               "stray line without equals\n"
                               "\n"
                               "; leads into the next section\n"
                               "[Window]\n"
                               "LEFT=10\n"
                               "Ärger=Grüße\n"
                               "[window]\n"
                               "Left=99\n"
                               "Extra=only in the second copy\n";

TEST_F(TIniFileTest, ReadsHandWrittenFileByCaseInsensitiveNames) {
    const TIniFile ini(WriteFile(QStringLiteral("hand.ini"), HandWritten));
    const QString dflt = QStringLiteral("<default>");
    struct Case {
        const char* section;
        const char* key;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"general", "name", QStringLiteral("Quoted Value")},
        {"General", "SINGLE", QStringLiteral("abc")},
        {"general", "mismatched", QStringLiteral("\"abc'")},
        {"general", "empty", QString()},
        {"general", "spaced", QStringLiteral("padded value")},
        {"general", "dup", QStringLiteral("first")},
        {"general", "missing", dflt},
        {"general", "# hash comment", dflt},
        {"general", "orphan", dflt},
        {"", "orphan", dflt},
        {"nosuch", "name", dflt},
        {"window", "left", QStringLiteral("10")},
        {"WINDOW", "äRGER", QStringLiteral("Grüße")},
        {"window", "extra", dflt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), dflt), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(TIniFileTest, WritesChangeOnlyTheirOwnLines) {
    const QString path = WriteFile(QStringLiteral("hand.ini"), HandWritten);
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("general"), QStringLiteral("name"), QStringLiteral("new name"));
    ini.WriteString(QStringLiteral("general"), QStringLiteral("NewKey"), QStringLiteral("added"));
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("left"), -42);
    ini.WriteBool(QStringLiteral("Fresh Section"), QStringLiteral("Flag"), true);
    ini.WriteBool(QStringLiteral("fresh section"), QStringLiteral("Other"), false);

    const QByteArray expected = "; settings written by hand\n"
                                "orphan=before any section\n"
                                "\n"
                                "[GENERAL]\n"
                                "NAME=new name\n"
                                "# hash comment=not a key\n"
                                "Single='abc'\n"
                                "Mismatched=\"abc'\n"
                                "Empty=\n"
                                "Spaced =   padded value   \n"
                                "Dup=first\n"
                                "dup=second\n"
                                "NewKey=added\n"
                                "stray line without equals\n"
                                "\n"
                                "; leads into the next section\n"
                                "[Window]\n"
                                "LEFT=-42\n"
                                "Ärger=Grüße\n"
                                "[window]\n"
                                "Left=99\n"
                                "Extra=only in the second copy\n"
                                "[Fresh Section]\n"
                                "Flag=1\n"
                                "Other=0\n";
    EXPECT_EQ(ReadFile(path), expected);

    // The object and a fresh reader of the file agree.
    const TIniFile reread(path);
    for (const TIniFile* reader : {static_cast<const TIniFile*>(&ini), &reread}) {
        EXPECT_EQ(reader->ReadString(QStringLiteral("general"), QStringLiteral("newkey"), QString()),
                  QStringLiteral("added"));
        EXPECT_EQ(reader->ReadInteger(QStringLiteral("window"), QStringLiteral("LEFT"), 0), -42);
        EXPECT_TRUE(reader->ReadBool(QStringLiteral("fresh section"), QStringLiteral("flag"), false));
        EXPECT_FALSE(reader->ReadBool(QStringLiteral("fresh section"), QStringLiteral("other"), true));
    }
}

TEST_F(TIniFileTest, NewKeyPlacementAndLineBreakStyle) {
    struct Case {
        const char* name;
        QByteArray original;
        QByteArray expected; // after WriteString("s", "b", "2")
    };
    const std::vector<Case> cases = {
        {"empty file", "", "[s]\nb=2\n"},
        {"no final line break", "[S]\na=1", "[S]\na=1\nb=2\n"},
        {"existing key keeps its spelling", "[S]\n  B = old  \n", "[S]\nB=2\n"},
        {"key before the first section is not in it", "b=top\n[s]\n", "b=top\n[s]\nb=2\n"},
        {"before trailing blank lines", "[s]\na=1\n\n\n[t]\nb=9\n", "[s]\na=1\nb=2\n\n\n[t]\nb=9\n"},
        {"section without keys", "[ s ]\n; note\n[t]\n", "[ s ]\nb=2\n; note\n[t]\n"},
        {"first of two copies", "[s]\na=1\n[t]\n[s]\nb=9\n", "[s]\na=1\nb=2\n[t]\n[s]\nb=9\n"},
        {"CR LF kept", "[s]\r\na=1\r\n; c\r\n", "[s]\r\na=1\r\nb=2\r\n; c\r\n"},
        {"CR LF for a new section", "[t]\r\nx=1\r\n", "[t]\r\nx=1\r\n[s]\r\nb=2\r\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[s]\r\nb=1\r\n", "\xEF\xBB\xBF[s]\r\nb=2\r\n"},
    };
    for (const Case& c : cases) {
        const QString path = WriteFile(QStringLiteral("placement.ini"), c.original);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("2"));
        EXPECT_EQ(ReadFile(path), c.expected) << c.name;
        EXPECT_EQ(TIniFile(path).ReadString(QStringLiteral("S"), QStringLiteral("B"), QString()), QStringLiteral("2"))
            << c.name;
    }
}

TEST_F(TIniFileTest, FreshFileHoldsSectionsInWriteOrderAfterEveryWrite) {
    const QString path = PathOf(QStringLiteral("fresh.ini"));
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("A"), QStringLiteral("k1"), QStringLiteral("one"));
    EXPECT_EQ(ReadFile(path), QByteArray("[A]\nk1=one\n"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("k2"), QStringLiteral("two"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("k1"), QStringLiteral("b1"));
    ini.WriteString(QStringLiteral("C"), QStringLiteral("k1"), QStringLiteral("c1"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("k2"), QStringLiteral("b2"));
    EXPECT_EQ(ReadFile(path), QByteArray("[A]\nk1=one\nk2=two\n[B]\nk1=b1\nk2=b2\n[C]\nk1=c1\n"));
}

TEST_F(TIniFileTest, WritesOfTwoInstancesInterleaveWithoutLosingKeys) {
    // Two programs for two sites save into one file: the last write of a key wins, nothing else is lost.
    const QString path = PathOf(QStringLiteral("shared.ini"));
    TIniFile first(path);
    TIniFile second(path);
    first.WriteString(QStringLiteral("Vantrel_aaaa"), QStringLiteral("Port"), QStringLiteral("1"));
    second.WriteString(QStringLiteral("Vantrel_bbbb"), QStringLiteral("Port"), QStringLiteral("2"));
    first.WriteString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QStringLiteral("aaaa"));
    second.WriteString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QStringLiteral("bbbb"));
    EXPECT_EQ(ReadFile(path),
              QByteArray("[Vantrel_aaaa]\nPort=1\n[Vantrel_bbbb]\nPort=2\n[Vantrel]\nLastSite=bbbb\n"));
    EXPECT_EQ(first.ReadString(QStringLiteral("Vantrel_bbbb"), QStringLiteral("Port"), QString()),
              QStringLiteral("2"));
}

TEST_F(TIniFileTest, ReadingNeverCreatesTheFileOrFolder) {
    const QString folder = PathOf(QStringLiteral("absent"));
    const QString path = folder + QStringLiteral("/never.ini");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("k"), 5), 5);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("k"), true));
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(TIniFileTest, ReadIntegerAcceptsDecimalAndHexOnly) {
    struct Case {
        const char* text;
        int expected; // the default is 7
    };
    const std::vector<Case> cases = {
        {"12", 12},
        {"-3", -3},
        {"+5", 5},
        {"  42  ", 42},
        {"'8'", 8},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0x7FFFFFFF", INT_MAX},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"0", 0},
        {"", 7},
        {"12abc", 7},
        {"abc", 7},
        {"1 2", 7},
        {"-", 7},
        {"0x", 7},
        {"0xG1", 7},
        {"-0x1F", 7},
        {"0x80000000", 7},
        {"2147483648", 7},
        {"-2147483649", 7},
        {"99999999999", 7},
        {"1.5", 7},
        {"\xD9\xA3", 7}, // an Arabic-Indic digit three
    };
    QByteArray content = "[n]\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
        content += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\n";
    const TIniFile ini(WriteFile(QStringLiteral("numbers.ini"), content));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("N"), QStringLiteral("K%1").arg(i), 7), cases[i].expected)
            << "text \"" << cases[i].text << "\"";
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("n"), QStringLiteral("missing"), -9), -9);
}

TEST_F(TIniFileTest, ReadBoolTreatsAnyNonZeroIntegerAsTrue) {
    const TIniFile ini(
        WriteFile(QStringLiteral("flags.ini"), "[f]\nzero=0\none=1\nfive=5\nminus=-1\nword=x\nhex=0x0\n"));
    struct Case {
        const char* key;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    };
    const std::vector<Case> cases = {
        {"zero", false, false}, {"one", true, true},   {"five", true, true},     {"minus", true, true},
        {"word", false, true},  {"hex", false, false}, {"missing", false, true},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromUtf8(c.key);
        EXPECT_EQ(ini.ReadBool(QStringLiteral("f"), key, false), c.whenDefaultFalse) << c.key;
        EXPECT_EQ(ini.ReadBool(QStringLiteral("f"), key, true), c.whenDefaultTrue) << c.key;
    }
}

TEST_F(TIniFileTest, WriteIntoMissingFolderThrows) {
    const QString folder = PathOf(QStringLiteral("absent"));
    const QString path = folder + QStringLiteral("/settings.ini");
    TIniFile ini(path);
    try {
        ini.WriteString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
        FAIL() << "no EIniFileError";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path);
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The failed value was never stored, so reads keep reporting what the file holds.
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(TIniFileTest, WriteToReadOnlyFileOrFolderThrowsAndKeepsEarlierWrites) {
    struct Case {
        const char* name;
        bool lockFolder; // else the file itself is read-only
    };
    for (const Case& c : {Case{"read-only folder", true}, Case{"read-only file", false}}) {
        const QString folder = PathOf(QString::fromUtf8(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/settings.ini");
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("s"), QStringLiteral("first"), QStringLiteral("kept"));

        const QString locked = c.lockFolder ? folder : path;
        const QFileDevice::Permissions before = QFile::permissions(locked);
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const bool ignoresPermissions = ::access(QFile::encodeName(locked).constData(), W_OK) == 0;
        if (!ignoresPermissions) {
            try {
                ini.WriteString(QStringLiteral("s"), QStringLiteral("second"), QStringLiteral("lost"));
                ADD_FAILURE() << c.name << ": no EIniFileError";
            } catch (const EIniFileError& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path) << c.name;
            }
        }
        QFile::setPermissions(locked, before);
        if (ignoresPermissions)
            GTEST_SKIP() << "this user may write despite permissions (root)";

        EXPECT_EQ(ReadFile(path), QByteArray("[s]\nfirst=kept\n")) << c.name;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.ini")})
            << c.name << ": a temporary file was left behind";
        EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("second"), QStringLiteral("d")),
                  QStringLiteral("d"))
            << c.name;
    }
}

} // namespace
