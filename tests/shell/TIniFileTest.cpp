/*
 * Checks how TIniFile looks up values and rewrites settings files, mostly by comparing the whole
 * file byte for byte after a write. The usual path is to put bytes into a temporary folder, open a
 * TIniFile on them, write through it and read the file back raw, often also through a second
 * instance that can't know what the first holds in memory. A write is expected on disk as soon as
 * the call returns; one that can't be made is expected to throw EIniFileError and leave the stored
 * bytes alone.
 */
#include "TIniFile.h"
#include "uErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so each has its own folder, deleted with
// the fixture. File names therefore need to differ only within one test.
class TIniFileTest : public ::testing::Test {
protected:
    QString PathOf(const QString& name) const { return dir.filePath(name); }

    // Replaces a file of the same name, which lets a loop reuse one name for all its cases. The
    // file is closed on return, so its bytes are out of the buffer before a TIniFile opens the
    // path. EXPECT is used because ASSERT can't stand in a function that returns a value.
    QString WriteFile(const QString& name, const QByteArray& bytes) const {
        const QString path = PathOf(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The marker for a file that can't be opened keeps it apart from an existing but empty one,
    // and shows up readably in a failed comparison.
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
};

// Shared by the reading test and the test of writes. The latter spells out the whole file again
// with a few lines changed, so an edit here must be repeated there.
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

// The table fixes the lookup rules: blanks around names and values are dropped, then one matching
// pair of quotes. The first of two equal keys counts, and so does the first of two equal sections,
// so "extra" in the second [window] isn't found. Keys above the first header belong to no section,
// not even to one with an empty name.
TEST_F(TIniFileTest, ReadsHandWrittenFileByCaseInsensitiveNames) {
    const TIniFile ini(WriteFile(QStringLiteral("hand.ini"), HandWritten));
    // Occurs nowhere in the file, so a key that is present but empty, which gives an empty string,
    // can be told from one that isn't found.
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

// Changing NAME rewrites its whole line: the spelling of the key stays, while indentation, padding
// and quotes go. NewKey lands after the last key line, ahead of the stray line, and an unknown
// section is added at the end. The second write to that section spells it differently and must
// still find it rather than add another.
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
    // The cast gives both list entries the same pointer type; without it the type of the braced
    // list can't be deduced, as only one of the two objects is const.
    for (const TIniFile* reader : {static_cast<const TIniFile*>(&ini), &reread}) {
        EXPECT_EQ(reader->ReadString(QStringLiteral("general"), QStringLiteral("newkey"), QString()),
                  QStringLiteral("added"));
        EXPECT_EQ(reader->ReadInteger(QStringLiteral("window"), QStringLiteral("LEFT"), 0), -42);
        EXPECT_TRUE(reader->ReadBool(QStringLiteral("fresh section"), QStringLiteral("flag"), false));
        EXPECT_FALSE(reader->ReadBool(QStringLiteral("fresh section"), QStringLiteral("other"), true));
    }
}

// A new key goes directly below the last key line of the first matching section, or below the
// header if there are no keys. With "[s]\na=1\n\n\n[t]", b=2 therefore comes before the blank
// lines, not next to [t]. Added lines take the CR LF of a file that uses it, and a last line
// without a break gets one before anything follows it.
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

// B gets its second key when C already stands below it, so the key must be inserted in the middle
// of the file. Sections keep the order of their first write.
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
    // Both objects exist before the first write and neither is opened again. A write that saved
    // only what its own object had loaded at the start would drop the other's section, so each
    // write has to build on what the file holds by then.
    TIniFile first(path);
    TIniFile second(path);
    first.WriteString(QStringLiteral("Vantrel_aaaa"), QStringLiteral("Port"), QStringLiteral("1"));
    second.WriteString(QStringLiteral("Vantrel_bbbb"), QStringLiteral("Port"), QStringLiteral("2"));
    first.WriteString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QStringLiteral("aaaa"));
    second.WriteString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QStringLiteral("bbbb"));
    EXPECT_EQ(ReadFile(path), QByteArray("[Vantrel_aaaa]\nPort=1\n[Vantrel_bbbb]\nPort=2\n[Vantrel]\nLastSite=bbbb\n"));
    EXPECT_EQ(first.ReadString(QStringLiteral("Vantrel_bbbb"), QStringLiteral("Port"), QString()), QStringLiteral("2"));
}

TEST_F(TIniFileTest, ReadingNeverCreatesTheFileOrFolder) {
    const QString folder = PathOf(QStringLiteral("absent"));
    const QString path = folder + QStringLiteral("/never.ini");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("k"), 5), 5);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("k"), true));
    EXPECT_EQ(ini.FileName(), path);
    // Checking the folder is enough, since the file can't exist without it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Accepted are decimal numbers with an optional sign and unsigned hex with 0x or 0X, both within
// the range of int. Anything else gives the default instead of a partial or wrapped number:
// "12abc" isn't 12, and 0x80000000, one more than INT_MAX, isn't INT_MIN. Quotes and padding are
// gone before the number is parsed, so '8' counts as 8.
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
    // All texts go into one file under the keys k0, k1 and so on, the number being the index in
    // the table. The empty text at index 11 becomes the line "k11=", so it tests an empty value
    // and not a missing key.
    QByteArray content = "[n]\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
        content += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\n";
    const TIniFile ini(WriteFile(QStringLiteral("numbers.ini"), content));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("N"), QStringLiteral("K%1").arg(i), 7), cases[i].expected)
            << "text \"" << cases[i].text << "\"";
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("n"), QStringLiteral("missing"), -9), -9);
}

// Each key is asked for with both defaults, because one alone can't tell a parsed value from the
// fallback. "word=x" follows the default both times, so it isn't a number; "hex=0x0" is false both
// times, so it was read as zero.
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
        // FAIL leaves the test at once, so the checks after the try block run only if the write
        // has thrown.
        FAIL() << "no EIniFileError";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path);
    }
    // A failed write must not leave a newly made folder behind either.
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The failed value was never stored, so reads keep reporting what the file holds.
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
}

namespace {
// Files of this process may not grow beyond `bytes` while it lives: a write failure that root meets too.
class TFileSizeLimit {
public:
    // The signal is set to ignored before the limit drops, so no write can meet the limit while
    // the signal would still end the process. The old limit and handler are kept for the
    // destructor.
    explicit TFileSizeLimit(qint64 bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN); // else the failing write ends the process
        struct rlimit limit = FSaved;
        // Only the soft limit is lowered. The hard limit stays as copied, which is what lets a
        // process without privileges raise the soft one again afterwards.
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        FSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undone in the reverse order: the limit is lifted first, and only then does the signal get
    // its former handling back.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    // To be asserted before the limit is relied on: if it couldn't be set, the write under test
    // would simply succeed.
    bool Set() const { return FSet; }

private:
    struct rlimit FSaved {};
    void (*FSavedHandler)(int) = nullptr;
    bool FSet = false;
};
} // namespace

// Root writes whatever the permission bits say, so the write is made to fail by a file-size limit below
// what the rewrite needs.
TEST_F(TIniFileTest, WriteThatCannotBeStoredThrowsAndKeepsEarlierWrites) {
    const QString folder = PathOf(QStringLiteral("limited"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/settings.ini");
    TIniFile ini(path);
    // Made before the limit applies, so the file holds a value that the failing write could
    // damage.
    ini.WriteString(QStringLiteral("s"), QStringLiteral("first"), QStringLiteral("kept"));
    {
        // The file is 15 bytes long here, "[s]" and "first=kept" with their line breaks, and
        // "second=lost" would take it to 27. The limit holds for the whole process, so the block
        // ends it before anything else is done.
        const TFileSizeLimit limit(QFileInfo(path).size()); // one more key makes the file longer
        ASSERT_TRUE(limit.Set());
        try {
            ini.WriteString(QStringLiteral("s"), QStringLiteral("second"), QStringLiteral("lost"));
            // Unlike FAIL, this lets the test go on, so the state of the file and folder is still
            // checked and reported.
            ADD_FAILURE() << "no EIniFileError";
        } catch (const EIniFileError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path);
        }
    }
    EXPECT_EQ(ReadFile(path), QByteArray("[s]\nfirst=kept\n"));
    // The lock file stays by design: its inode is what instances lock, whatever replaces the settings file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("settings.ini"), QStringLiteral("settings.ini.lock")}))
        << "a temporary file was left behind";
    // The same object is asked, which shows that the refused value didn't stay in its memory.
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("second"), QStringLiteral("d")), QStringLiteral("d"));
}

// A regular file in the middle of the path makes the write fail for root as well, and no folder
// can be created there.
TEST_F(TIniFileTest, WriteUnderAFileStandingWhereTheFolderShouldBeThrows) {
    const QString blocker = PathOf(QStringLiteral("blocker"));
    {
        // The inner block closes the file, so its text is on disk before the write is tried.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    const QString path = blocker + QStringLiteral("/sub/settings.ini");
    TIniFile ini(path);
    try {
        ini.WriteString(QStringLiteral("s"), QStringLiteral("key"), QStringLiteral("value"));
        ADD_FAILURE() << "no EIniFileError";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + path);
    }
    // The file in the way must be neither replaced nor emptied to make room for a folder.
    EXPECT_EQ(ReadFile(blocker), QByteArray("not a folder"));
}

// Lines are kept as raw bytes, not decoded and encoded again, which would turn an invalid byte
// such as E9 into U+FFFD. Only a line whose value really changes is written anew, as the key in
// its old spelling, "=" and the value in UTF-8. A last line without a break stays so when
// rewritten, but gets one when a key is added after it.
TEST_F(TIniFileTest, LinesTheWriteDoesNotChangeKeepTheirBytes) {
    struct Case {
        const char* name;
        QByteArray original;
        const char* key; // written in section "s"
        QString value;
        QByteArray expected;
    };
    // Its last letter is the single byte E9 in Latin-1 but C3 A9 in UTF-8, so the expected bytes
    // show which encoding was written.
    const QString cafe = QStringLiteral("/srv/caf\u00E9/");
    const std::vector<Case> cases = {
        {"Latin-1 value of another section", "[t]\nOutPath=/srv/caf\xE9/\n[s]\nb=1\n", "b", QStringLiteral("2"),
         "[t]\nOutPath=/srv/caf\xE9/\n[s]\nb=2\n"},
        {"invalid bytes in a comment, a key and a header", "; \xFF\xFE\n[s]\nk\xE9y=1\n[\xC0x]\n", "b",
         QStringLiteral("2"), "; \xFF\xFE\n[s]\nk\xE9y=1\nb=2\n[\xC0x]\n"},
        {"Latin-1 value of the same section", "[s]\nOutPath=/srv/caf\xE9/\nb=1\n", "b", QStringLiteral("2"),
         "[s]\nOutPath=/srv/caf\xE9/\nb=2\n"},
        // Loaded, shown as U+FFFD and saved back: the value did not change, so neither does its line.
        {"value written back as it was read", "[s]\nOutPath=/srv/caf\xE9/\n", "OutPath",
         QStringLiteral("/srv/caf\uFFFD/"), "[s]\nOutPath=/srv/caf\xE9/\n"},
        {"a changed value is written in UTF-8", "[s]\nOutPath=/srv/caf\xE9/\n", "outpath", cafe,
         "[s]\nOutPath=/srv/caf\xC3\xA9/\n"},
        {"quoting and padding of an unchanged value", "[s]\n  b = \"2\" \n", "b", QStringLiteral("2"),
         "[s]\n  b = \"2\" \n"},
        {"mixed line ends", "[t]\nx=1\r\n[s]\r\nb=1\n", "c", QStringLiteral("3"), "[t]\nx=1\r\n[s]\r\nb=1\nc=3\n"},
        {"CR LF file with a lone CR inside a line", "[s]\r\nnote=a\rb\r\nb=1\r\n", "b", QStringLiteral("2"),
         "[s]\r\nnote=a\rb\r\nb=2\r\n"},
        {"last line without a break, rewritten", "[s]\r\nb=1", "b", QStringLiteral("2"), "[s]\r\nb=2"},
        {"last line without a break, followed", "[s]\r\nb=1", "c", QStringLiteral("3"), "[s]\r\nb=1\r\nc=3\r\n"},
        {"a key of invalid bytes matches no name", "[s]\n  B\xE9 = x\n[s2]\n", "b\u00E9", QStringLiteral("y"),
         "[s]\n  B\xE9 = x\nb\xC3\xA9=y\n[s2]\n"},
    };
    // Each case starts from its own bytes and a new object, so nothing carries over from the one
    // before, although the file name is the same.
    for (const Case& c : cases) {
        const QString path = WriteFile(QStringLiteral("bytes.ini"), c.original);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("s"), QString::fromUtf8(c.key), c.value);
        EXPECT_EQ(ReadFile(path), c.expected) << c.name;
    }
}

TEST_F(TIniFileTest, ValueWithLineBreakOrControlCharacterIsNeverWritten) {
    // [Vantrel] stands after the section written to. If the first value below were stored as it
    // is, its second line would start an earlier [Vantrel], and as the first of two equal sections
    // counts, LastSite would read "evil". The CR LF line ends also show whether a refused write
    // touched the file at all.
    const QByteArray original = "[Vantrel_abcd]\r\nOutPath=/srv/cap/\r\n[Vantrel]\r\nLastSite=abcd\r\n";
    const std::vector<QString> values = {
        QStringLiteral("/tmp/x\n[Vantrel]\nLastSite=evil"),
        QStringLiteral("/tmp/x\r\n[Vantrel]\r\nLastSite=evil"),
        QStringLiteral("/tmp/x\r[Vantrel]"),
        QStringLiteral("tab\there"),
        QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("x"),
        QStringLiteral("del\x7F"),
        QStringLiteral("next line\u0085"),
        QStringLiteral("line separator\u2028"),
        QStringLiteral("paragraph separator\u2029"),
    };
    for (const QString& value : values) {
        const QString path = WriteFile(QStringLiteral("inject.ini"), original);
        TIniFile ini(path);
        try {
            ini.WriteString(QStringLiteral("Vantrel_abcd"), QStringLiteral("OutPath"), value);
            ADD_FAILURE() << "no EIniFileError for " << value.toStdString();
        } catch (const EIniFileError& e) {
            // The message names the key, the section and the file but leaves out the value, whose
            // line breaks would otherwise split it.
            EXPECT_EQ(e.Message(), QStringLiteral("Unable to write \"OutPath\" in [Vantrel_abcd] to ") + path +
                                       QStringLiteral(": the value holds a line break or other control character"));
        }
        EXPECT_EQ(ReadFile(path), original) << value.toStdString();
        // Asked of the object that refused the value: it must go on reporting what the file holds.
        EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("OutPath"), QString()),
                  QStringLiteral("/srv/cap/"));
        // The next key is written as usual.
        ini.WriteString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QStringLiteral("efgh"));
        // Read through a new object, so the value comes from the file and shows that the refusal
        // didn't block later writes.
        EXPECT_EQ(TIniFile(path).ReadString(QStringLiteral("Vantrel"), QStringLiteral("LastSite"), QString()),
                  QStringLiteral("efgh"));
    }
}

// Each of these names would be lost or changed on the way back. A key "a=b" would be cut at its
// first "=" and read as "a", ";k" would be taken for a comment, and the blank in " s" is trimmed
// from a header, so that section would not be found again.
TEST_F(TIniFileTest, NamesThatWouldNotReadBackAreNeverWritten) {
    struct Case {
        QString section;
        QString key;
        // Control characters appear as escapes: a key ending in the byte 01 is shown with the four
        // characters \x01. Sections are shown in brackets and keys in quotes, which tells the two
        // apart.
        QString shown; // the name as the message shows it
    };
    const QString section = QStringLiteral("s");
    const QString key = QStringLiteral("k");
    const std::vector<Case> cases = {
        {QStringLiteral("a]b"), key, QStringLiteral("[a]b]")},
        {QStringLiteral("a\n[b"), key, QStringLiteral("[a\\n[b]")},
        {QStringLiteral(" s"), key, QStringLiteral("[ s]")},
        {QStringLiteral("s\t"), key, QStringLiteral("[s\\t]")},
        {section, QStringLiteral("a=b"), QStringLiteral("\"a=b\"")},
        {section, QStringLiteral("k\r\nx"), QStringLiteral("\"k\\r\\nx\"")},
        {section, QString(), QStringLiteral("\"\"")},
        {section, QStringLiteral(" k"), QStringLiteral("\" k\"")},
        {section, QStringLiteral(";k"), QStringLiteral("\";k\"")},
        {section, QStringLiteral("#k"), QStringLiteral("\"#k\"")},
        {section, QStringLiteral("[k]"), QStringLiteral("\"[k]\"")},
        {section, QStringLiteral("k\x01"), QStringLiteral("\"k\\x01\"")},
    };
    const QByteArray original = "[s]\nk=1\n";
    for (const Case& c : cases) {
        const QString path = WriteFile(QStringLiteral("names.ini"), original);
        TIniFile ini(path);
        try {
            ini.WriteString(c.section, c.key, QStringLiteral("v"));
            ADD_FAILURE() << "no EIniFileError for " << c.shown.toStdString();
        } catch (const EIniFileError& e) {
            // Only the shown name is fixed here, not the wording around it. The check below it
            // makes sure that a name with a line break still gives a message of one line.
            EXPECT_TRUE(e.Message().contains(c.shown)) << e.what();
            EXPECT_FALSE(e.Message().contains(QLatin1Char('\n'))) << e.what();
        }
        EXPECT_EQ(ReadFile(path), original) << c.shown.toStdString();
    }
}

// Reading trims blanks and removes a pair of quotes, so values that have these themselves must be
// stored in a form that survives it. The test fixes only the result, not that form. A lone quote
// and a mixed pair are included because they must not be taken for quoting.
TEST_F(TIniFileTest, ValuesReadBackExactlyAsWritten) {
    const std::vector<QString> values = {
        QStringLiteral("  padded  "),
        QStringLiteral("\"quoted\""),
        QStringLiteral("'single'"),
        QStringLiteral("\""),
        QStringLiteral("'"),
        QStringLiteral("\"'"),
        QStringLiteral("a=b=c"),
        QStringLiteral("[not a section]"),
        QStringLiteral("; not a comment"),
        QStringLiteral("Grüße"),
        QString(),
        QStringLiteral(" "),
    };
    const QString path = PathOf(QStringLiteral("roundtrip.ini"));
    TIniFile ini(path);
    for (std::size_t i = 0; i < values.size(); ++i)
        ini.WriteString(QStringLiteral("s"), QStringLiteral("k%1").arg(i), values[i]);
    // Opened after the last write, so every value comes from the file, and a later write that
    // damaged an earlier line would show. The default "<missing>" keeps a lost key apart from the
    // stored empty value.
    const TIniFile reread(path);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(reread.ReadString(QStringLiteral("S"), QStringLiteral("K%1").arg(i), QStringLiteral("<missing>")),
                  values[i])
            << ReadFile(path).toStdString();
}

} // namespace
