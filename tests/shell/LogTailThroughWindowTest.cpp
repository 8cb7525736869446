#include "WindowFixture.h"

// The status page shows the window's log as the window has it, stamp and all.
TEST_F(Window, Log_ReachesTheStatusPageTailAsShown) {
    TfVantrel& w = Create();
    w.Log(QStringLiteral("? peer sent <b>markup</b>"));
    const QStringList shown = w.mLog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_FALSE(w.LogTail().Lines().isEmpty());
    EXPECT_EQ(w.LogTail().Lines().last(), shown.last());
    EXPECT_TRUE(shown.last().endsWith(QStringLiteral(" GPS  ? peer sent <b>markup</b>"))) << shown.last().toStdString();
}
