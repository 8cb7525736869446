#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "EventLog.h"
#include "support/QtPrinters.h"
#include "uErrors.h"
#include "uUtility.h"

namespace {
// A view that counts lines the way the window's text box reports them.
class FakeView : public TLogView {
public:
    int LineCount() const override { return static_cast<int>(Lines.size()); }
    void DeleteFirstLines(int count) override {
        ASSERT_TRUE(Suspended);
        Lines.erase(Lines.begin(), Lines.begin() + count);
        ++BulkDeletes;
    }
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
            EXPECT_EQ(view.Lines.front(), QString::number(c.before - 5000)); // oldest lines went first
        }
    }
}

TEST_F(LogFile, LinesGoToTheSiteFileWithCrLfAndAreAppended) {
    const QString folder = dir.filePath(QStringLiteral("new/folder")); // created by the first line
    Log2File(QStringLiteral("first"), true, folder, QStringLiteral("AB"));
    Log2File(QStringLiteral("multi\r\nline"), true, folder + QLatin1Char('/'), QStringLiteral("ab"));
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
    for (const auto& c : cases) {
        LogFileAllowed = c.allowed;
        const QString outPath = *c.folder ? folder : QString();
        EXPECT_NO_THROW(Log2File(QStringLiteral("x"), c.checked, outPath, QString::fromUtf8(c.site)));
        EXPECT_FALSE(QFile::exists(path));
    }
    // Blanks count as text: a site of blanks writes to "____.log".
    LogFileAllowed = true;
    Log2File(QStringLiteral("x"), true, folder, QStringLiteral("  "));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/____.log")));
}

TEST_F(LogFile, UnwritableFileRaisesAnInOutError) {
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(Log2File(QStringLiteral("x"), true, dir.filePath(QStringLiteral("blocker")), QStringLiteral("ab")),
                 EInOutError);
}
