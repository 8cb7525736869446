/*
 * Makes the capture folder impossible to create for a while and checks that received bytes are
 * held, counted on the status panel and later written in order.
 */
#include "WindowFixture.h"

TEST_F(Window, WriteOutage_PanelCountsHeldBytesUntilTheyAreWritten) {
    TfVantrel& w = Start({"-server", "-d", capture, "-s", "abcd"});
    QFile blocker(home.filePath(QStringLiteral("cap")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // the capture folder is a file for a while
    blocker.close();
    w.RecieveToQue(QByteArray(1234, 'a'));
    w.FileTimerTimer();
    // Arrives after the failed flush, so the held count must cover both blocks: 1234 + 100 =
    // 1,334.
    w.RecieveToQue(QByteArray(100, 'b'));
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral(" [0 bytes + 1,334 bytes holding, file # 1]")))
        << w.mStatus->toPlainText().toStdString();
    ASSERT_TRUE(QFile::remove(home.filePath(QStringLiteral("cap"))));
    w.FileTimerTimer();
    w.UpdateStatus();
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral(" [1,334 bytes + 0 bytes holding, file # 1]")))
        << w.mStatus->toPlainText().toStdString();
    EXPECT_EQ(ReadFile(w.CurrentFilename), QByteArray(1234, 'a') + QByteArray(100, 'b'));
}
