/*
 * Checks the event log's path from a GPS-stamped line through the window's view, the per-site file
 * and stdout. A fake view stands in for the text box, and the file tests read back raw bytes from
 * a temporary folder. Lines logged before the file may be used are held in a pending list, which
 * the next successful write puts out first, or right after the banner. That list, the file
 * permission and the echo switch outlive a single test, so they are reset around the tests.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "EventLog.h"
#include "support/CapturedStream.h"
#include "support/QtPrinters.h"
#include "uErrors.h"
#include "uUtility.h"

namespace {
// A view that counts lines the way the window's text box reports them.
class FakeView : public TLogView {
public:
    int LineCount() const override { return static_cast<int>(Lines.size()); }
    void DeleteFirstLines(int count) override {
        // A fatal assertion leaves only this function, so a deletion with updates still on fails
        // the test and erases nothing.
        ASSERT_TRUE(Suspended);
        Lines.erase(Lines.begin(), Lines.begin() + count);
        ++BulkDeletes;
    }
    // CR LF is folded to LF before splitting, so a message with one line break adds two lines and
    // neither keeps a stray CR.
    void AppendLine(const QString& line) override {
        for (const QString& part :
             QString(line).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n')))
            Lines.push_back(part);
    }
    void SetUpdatesSuspended(bool suspended) override { Suspended = suspended; }

    std::vector<QString> Lines;
    bool Suspended = false;
    int BulkDeletes = 0;
};

// Opened without text translation, so CR LF comes back byte for byte on every platform. A file
// that cannot be opened reads as empty.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override { LogFileAllowed = true; }
    void TearDown() override { LogFileAllowed = false; }
    QTemporaryDir dir;
};
} // namespace

TEST(EventLog, LineIsGpsTimeThenTwoBlanksAndTheMessage) {
    const TDateTime gps = EncodeDateTime(2024, 3, 5, 14, 37, 12);
    EXPECT_EQ(LogLine(gps, QStringLiteral("hello")), DateTimeText(gps) + QStringLiteral(" GPS  hello"));
}

TEST(EventLog, ViewIsTrimmedInBulkPast5020Lines) {
    // The size is checked before the new line goes in: 5020 lines are left alone and become 5021,
    // while 5021 are cut to the newest 5000 and end at 5001.
    const struct {
        int before;
        int after;
        int bulkDeletes;
    } cases[] = {{5019, 5020, 0}, {5020, 5021, 0}, {5021, 5001, 1}, {6000, 5001, 1}};
    for (const auto& c : cases) {
        FakeView view;
        for (int i = 0; i < c.before; ++i)
            view.Lines.push_back(QString::number(i));
        AppendToLogView(view, QStringLiteral("new"));
        EXPECT_EQ(view.LineCount(), c.after) << c.before;
        EXPECT_EQ(view.BulkDeletes, c.bulkDeletes) << c.before;
        EXPECT_EQ(view.Lines.back(), QStringLiteral("new"));
        EXPECT_FALSE(view.Suspended);
        if (c.bulkDeletes) {
            // Each line holds its index, so of 6000 lines the first 1000 go and the front reads
            // "1000".
            EXPECT_EQ(view.Lines.front(), QString::number(c.before - 5000)); // oldest lines went first
        }
    }
}

TEST_F(LogFile, LinesGoToTheSiteFileWithCrLfAndAreAppended) {
    const QString folder = dir.filePath(QStringLiteral("new/folder")); // created by the first line
    // "AB" without a final slash on the folder and "ab" with one must reach the same file, its
    // name lowercased and padded to four characters with underscores.
    AppendToSiteLog(QStringLiteral("first"), true, folder, QStringLiteral("AB"));
    AppendToSiteLog(QStringLiteral("multi\r\nline"), true, folder + QLatin1Char('/'), QStringLiteral("ab"));
    EXPECT_EQ(ReadAll(folder + QStringLiteral("/ab__.log")), QByteArray("first\r\nmulti\r\nline\r\n"));
}

TEST_F(LogFile, NothingIsWrittenUnlessEveryConditionHolds) {
    const QString folder = dir.path();
    const QString path = folder + QStringLiteral("/ab__.log");
    const struct {
        bool allowed;
        bool checked;
        const char* folder;
        const char* site;
    } cases[] = {{false, true, "f", "ab"}, {true, false, "f", "ab"}, {true, true, "", "ab"}, {true, true, "f", ""}};
    // Each row breaks one condition and keeps the other three. The "f" only marks a non-empty
    // folder; the real one replaces it.
    for (const auto& c : cases) {
        LogFileAllowed = c.allowed;
        const QString outPath = *c.folder ? folder : QString();
        EXPECT_NO_THROW(AppendToSiteLog(QStringLiteral("x"), c.checked, outPath, QString::fromUtf8(c.site)));
        EXPECT_FALSE(QFile::exists(path));
    }
    // Blanks count as text: a site of blanks writes to "____.log".
    LogFileAllowed = true;
    AppendToSiteLog(QStringLiteral("x"), true, folder, QStringLiteral("  "));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/____.log")));
}

TEST_F(LogFile, UnwritableFileRaisesAnInOutError) {
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(AppendToSiteLog(QStringLiteral("x"), true, dir.filePath(QStringLiteral("blocker")), QStringLiteral("ab")),
                 EInOutError);
}

namespace {
class StartUpLines : public LogFile {
protected:
    void SetUp() override {
        // Starts with the file not yet allowed, the state in which lines are held as pending.
        // OpenLogFile has to allow it, as no test of this fixture does so itself.
        LogFileAllowed = false;
        ClearPendingLogLines();
        folder = dir.path() + QStringLiteral("/cap/");
        path = folder + QStringLiteral("abcd.log");
    }
    void TearDown() override {
        ClearPendingLogLines();
        LogFile::TearDown();
    }
    QString folder;
    QString path;
};
} // namespace

TEST_F(StartUpLines, FollowTheBannerInOrderOnceTheFileIsOn) {
    AppendToSiteLog(QStringLiteral("one"), true, folder, QStringLiteral("abcd"));
    AppendToSiteLog(QStringLiteral("two\r\nlines"), true, folder, QStringLiteral("abcd"));
    EXPECT_FALSE(QFile::exists(path));
    OpenLogFile(QStringLiteral("-----banner"), true, folder, QStringLiteral("abcd"));
    AppendToSiteLog(QStringLiteral("three"), true, folder, QStringLiteral("abcd"));
    EXPECT_EQ(ReadAll(path), QByteArray("-----banner\r\none\r\ntwo\r\nlines\r\nthree\r\n"));
    EXPECT_TRUE(PendingLogLines().isEmpty());
}

TEST_F(StartUpLines, WaitForTheFileToBeSwitchedOnLater) {
    AppendToSiteLog(QStringLiteral("early"), true, folder, QStringLiteral("abcd"));
    OpenLogFile(QStringLiteral("-----banner"), false, folder, QStringLiteral("abcd"));
    // Logged after OpenLogFile with the box off, this line is dropped, not held. Only "early",
    // logged before that call, waits for the file; the banner is not kept either.
    AppendToSiteLog(QStringLiteral("while off"), false, folder, QStringLiteral("abcd"));
    EXPECT_FALSE(QFile::exists(path));
    AppendToSiteLog(QStringLiteral("on now"), true, folder, QStringLiteral("abcd"));
    EXPECT_EQ(ReadAll(path), QByteArray("early\r\non now\r\n"));
}

TEST_F(StartUpLines, AFailedWriteShowsThemOnStderrOnceAndKeepsThemForTheFile) {
    // A regular file where the folder should be: root cannot write there either.
    QFile blocker(dir.path() + QStringLiteral("/cap"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppendToSiteLog(QStringLiteral("why not capturing"), true, folder, QStringLiteral("abcd"));
    CapturedStream err(stderr);
    EXPECT_THROW(OpenLogFile(QStringLiteral("-----banner"), true, folder, QStringLiteral("abcd")), EInOutError);
    // The second failure must not print the pending line again. "next" itself is lost: the file
    // ends up with the pending line and "later" only.
    EXPECT_THROW(AppendToSiteLog(QStringLiteral("next"), true, folder, QStringLiteral("abcd")), EInOutError);
    EXPECT_EQ(err.Text().count("why not capturing"), 1) << err.Text().toStdString();
    ASSERT_TRUE(QFile::remove(dir.path() + QStringLiteral("/cap")));
    AppendToSiteLog(QStringLiteral("later"), true, folder, QStringLiteral("abcd"));
    EXPECT_EQ(ReadAll(path), QByteArray("why not capturing\r\nlater\r\n"));
}

TEST(EventLogEcho, GoesToStdoutOneLinePerViewLineOnlyWhenOn) {
    CapturedStream out(stdout);
    EchoLogLine(QStringLiteral("not echoed"));
    LogEchoToStdout = true;
    // CR LF counts as one break and a lone CR as another, so this message gives three lines.
    EchoLogLine(QStringLiteral("t GPS  first\r\nsecond\rthird"));
    LogEchoToStdout = false;
    EXPECT_EQ(out.Text(), QByteArray("t GPS  first\nsecond\nthird\n"));
}
