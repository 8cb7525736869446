/*
 * Checks the station's hour records and hooks when no data comes in. The status tick alone has to
 * close an hour that has ended, driven here by a test clock. A second station, refused its site
 * because another process holds the lock, must leave the saved hour state untouched until it gets
 * the lock, and then take up the pending hook.
 */
#include "StationFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "support/LockHolderProcess.h"
#include "support/LoopbackPeers.h"
#include "support/TestClock.h"

TEST_F(Station, StatusTick_CompletesAnHourOnTimeWithoutAnyData) {
    TestClock clock(Utc(2026, 3, 1, 0, 58, 0)); // GPS 00:58:18
    In().port = QString::number(FreePort());
    Make();
    SetActive(true);
    ASSERT_TRUE(station->Link().Active());
    Ticking();
    // GPS time runs 18 s ahead of UTC here, so 00:58:18 plus 120 s is 01:00:18, just past the end
    // of hour 00.
    clock.Advance(120); // GPS 01:00:18
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(capture + QStringLiteral("abcd.hours.jsonl")); }, 10000));
    const QJsonObject r =
        QJsonDocument::fromJson(ReadFile(capture + QStringLiteral("abcd.hours.jsonl")).split('\n').first()).object();
    EXPECT_EQ(r.value("gps_hour").toString(), QStringLiteral("2026-03-01T00:00:00"));
    // The default of -1 makes a missing field fail, where a default of 0 would pass for an empty
    // hour.
    EXPECT_EQ(r.value("bytes").toInteger(-1), 0);
    EXPECT_TRUE(r.value("partial").toBool()); // seen from 00:58 only
}

TEST_F(Station, SiteLock_AnInstanceWaitingForTheSiteLeavesItsHourFilesAloneUntilItCaptures) {
    ASSERT_TRUE(QDir().mkpath(capture));
    const QString state = capture + QStringLiteral("abcd.hours.state");
    // One hook that has failed once and is due at 0, so it can run as soon as a station takes up
    // this state.
    const QByteArray pending = "{\"version\":1,\"open\":[],\"jobs\":[],\"hooks\":[{\"id\":\"h1\",\"folder\":\"" +
                               capture.toUtf8() +
                               "\",\"file\":\"\",\"site\":\"abcd\",\"hour\":\"2026-03-01T00:00:00\",\"bytes\":0,"
                               "\"sha256\":\"\",\"partial\":false,\"failures\":1,\"due\":0}]}";
    {
        QFile file(state);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pending);
    }
    TLockHolderProcess other(capture + QStringLiteral("abcd.lock"));
    ASSERT_TRUE(other.Holding());
    In().port = QString::number(FreePort());
    In().timeout = QStringLiteral("0.5");
    In().archive.onHourComplete = QStringLiteral("touch hook-ran");
    Make();
    SetActive(true);
    Ticking();
    QTest::qWait(1500); // several status ticks
    EXPECT_FALSE(station->Capturing(In()));
    EXPECT_FALSE(station->Link().Active());
    // Compared byte for byte, so even a rewrite of the state or a raised failure count would show.
    EXPECT_EQ(ReadFile(state), pending);
    EXPECT_FALSE(QFile::exists(capture + QStringLiteral("hook-ran")));
    EXPECT_FALSE(QFile::exists(capture + QStringLiteral("abcd.hours.jsonl")));

    other.End();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Active(); }, 10000));
    // Capturing now, it takes up the site's work: the hook left by the last run runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(capture + QStringLiteral("hook-ran")); }, 10000));
}
