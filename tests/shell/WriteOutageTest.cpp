/*
 * Puts a plain file where the capture folder belongs, so that a flush fails, and checks that the
 * held bytes and the failure's reason reach the panel, the health body and the status JSON. Once
 * the path is free, the next flush has to write both chunks and clear the error.
 */
#include "HealthCheck.h"
#include "StatusJson.h"
#include "WindowFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

TEST_F(Window, WriteOutage_PanelCountsHeldBytesUntilTheyAreWritten) {
    TfVantrel& w = Start({"-server", "-d", capture, "-s", "abcd"});
    QFile blocker(home.filePath(QStringLiteral("cap")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // the capture folder is a file for a while
    blocker.close();
    w.RecieveToQue(QByteArray(1234, 'a'));
    w.FileTimerTimer();
    w.RecieveToQue(QByteArray(100, 'b'));
    w.UpdateStatus();
    // The failed flush gave back its 1234 bytes and 100 more came after it: 1234 + 100 = 1,334
    // held, none written.
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral(" [0 bytes + 1,334 bytes holding, file # 1]")))
        << w.mStatus->toPlainText().toStdString();
    // The watchers say why: the health check's body, /status.json and the page show the write's own reason.
    const TStationSnapshot failing = w.Station().Snapshot();
    EXPECT_TRUE(failing.writesFailing);
    EXPECT_TRUE(failing.writeError.startsWith(QStringLiteral("Cannot create folder ") + capture))
        << failing.writeError.toStdString();
    EXPECT_TRUE(HealthOf(failing).body.contains("writes failing: " + failing.writeError.toUtf8()))
        << HealthOf(failing).body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(StatusJson(failing)).object().value(QStringLiteral("write_error")).toString(),
              failing.writeError);
    ASSERT_TRUE(QFile::remove(home.filePath(QStringLiteral("cap"))));
    w.FileTimerTimer();
    w.UpdateStatus();
    const TStationSnapshot written = w.Station().Snapshot();
    EXPECT_FALSE(written.writesFailing);
    EXPECT_EQ(written.writeError, QString());
    EXPECT_TRUE(w.mStatus->toPlainText().contains(QStringLiteral(" [1,334 bytes + 0 bytes holding, file # 1]")))
        << w.mStatus->toPlainText().toStdString();
    // Order matters as well as size: a retry that put the first chunk behind the later one would
    // still pass the counts above.
    EXPECT_EQ(ReadFile(w.CurrentFilename), QByteArray(1234, 'a') + QByteArray(100, 'b'));
}
