#include <QDateTime>

#include "ArchiveFixture.h"
#include "GpsHour.h"
#include "TRetention.h"

class Retention : public ArchiveFolder {
protected:
    void SetUp() override {
        now = Gps(2026, 3, 1, 12, 30);
        request.folder = dir.path();
        request.site = QStringLiteral("kx9_");
        request.currentHour = GpsHourIndex(now);
        request.gpsNow = now;
        request.utcNow = now;
    }
    // A file of the given size whose modification time is `daysAgo` before now.
    void Make(const QString& name, qint64 size, double daysAgo) {
        // Bytes that no file system compresses, so a file occupies what its size says.
        Write(Path(name), Pattern(size, static_cast<quint32>(size + 1)));
        const QDateTime wall = DateTimeToQt(now - daysAgo);
        SetModified(Path(name), QDateTime(wall.date(), wall.time(), Qt::UTC).toSecsSinceEpoch());
    }
    QStringList Left() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
    static QStringList Names(const TRetentionResult& r) {
        QStringList names;
        for (const TRetentionDeletion& d : r.deleted)
            names << d.name;
        return names;
    }

    TDateTime now = 0;
    TRetentionRequest request;
};

TEST_F(Retention, AgeLimitDeletesOnlyOldCompletedFilesOfTheSite) {
    // 2026: day 50 is 19 February, day 60 is 1 March.
    Make(QStringLiteral("kx9_050a_2026.cap.gz"), 100, 10); // old by name and time
    Make(QStringLiteral("kx9_051b_2026.cap"), 200, 9);     // old by name and time
    Make(QStringLiteral("kx9_050c_2026.cap"), 300, 1);     // old name, but written yesterday: kept
    Make(QStringLiteral("kx9_060l_2026.cap"), 400, 10);    // an hour of today, however old it looks: kept
    Make(QStringLiteral("kx9_060m_2026.cap"), 500, 10);    // the current hour: never
    Make(QStringLiteral("kx9_052a_2026.cap.gz"), 600, 10); // still in work: kept
    Make(QStringLiteral("abcd050a_2026.cap"), 700, 10);    // another site
    Make(QStringLiteral("kx9_050a_2026.cap.closing"), 800, 10);
    Make(QStringLiteral("kx9_.hours.jsonl"), 900, 10);
    Make(QStringLiteral("kx9_.log"), 900, 10);
    request.keepDays = 7;
    request.keep << QStringLiteral("kx9_052a_2026.cap.gz");
    const TRetentionResult r = TRetention::Apply(request, [](const QString&) { return qint64(-1); });
    EXPECT_EQ(Names(r), QStringList({"kx9_050a_2026.cap.gz", "kx9_051b_2026.cap"}));
    EXPECT_EQ(r.deleted[0].size, 100);
    EXPECT_FALSE(r.deleted[0].forSpace);
    EXPECT_TRUE(r.problems.isEmpty());
    EXPECT_EQ(Left(),
              QStringList({"abcd050a_2026.cap", "kx9_.hours.jsonl", "kx9_.log", "kx9_050a_2026.cap.closing",
                           "kx9_050c_2026.cap", "kx9_052a_2026.cap.gz", "kx9_060l_2026.cap", "kx9_060m_2026.cap"}));
}

TEST_F(Retention, FreeSpaceFloorDeletesOldestFirstUntilEnough) {
    Make(QStringLiteral("kx9_059a_2026.cap.gz"), 1 << 20, 1);
    Make(QStringLiteral("kx9_058a_2026.cap.gz"), 1 << 20, 2);
    Make(QStringLiteral("kx9_058b_2026.cap"), 1 << 20, 2);
    Make(QStringLiteral("kx9_060m_2026.cap"), 1 << 20, 0);
    Make(QStringLiteral("other.cap"), 1 << 20, 30);
    request.minFreeMB = 10;
    // 8 MiB free; each deletion frees what the file occupies.
    const TRetentionResult r = TRetention::Apply(request, [](const QString&) { return qint64(8) << 20; });
    EXPECT_EQ(Names(r), QStringList({"kx9_058a_2026.cap.gz", "kx9_058b_2026.cap"}));
    EXPECT_TRUE(r.deleted[0].forSpace);
    EXPECT_EQ(r.deleted[1].size, 1 << 20);
    EXPECT_FALSE(r.spaceShort);
    EXPECT_EQ(Left(), QStringList({"kx9_059a_2026.cap.gz", "kx9_060m_2026.cap", "other.cap"}));
}

TEST_F(Retention, FreeSpaceFloorNeverTakesTheCurrentHourAndSaysWhenItFallsShort) {
    Make(QStringLiteral("kx9_059a_2026.cap"), 1000, 1);
    Make(QStringLiteral("kx9_060m_2026.cap"), 1000, 0);
    Make(QStringLiteral("kx9_060n_2026.cap"), 1000, 0); // a later hour (a clock stepped back): never
    request.minFreeMB = 1 << 20;
    const TRetentionResult r = TRetention::Apply(request, [](const QString&) { return qint64(0); });
    EXPECT_EQ(Names(r), QStringList{"kx9_059a_2026.cap"});
    EXPECT_TRUE(r.spaceShort);
    EXPECT_EQ(Left(), QStringList({"kx9_060m_2026.cap", "kx9_060n_2026.cap"}));
}

// Capture data held for lack of room must fit besides the floor, or the retry fails again with the floor met.
TEST_F(Retention, RoomForHeldBytesIsWantedOnTopOfTheFloor) {
    Make(QStringLiteral("kx9_058a_2026.cap"), 1 << 20, 3);
    Make(QStringLiteral("kx9_058b_2026.cap"), 1 << 20, 3);
    Make(QStringLiteral("kx9_059a_2026.cap"), 1 << 20, 2);
    request.minFreeMB = 1;
    const auto free = [&](const QString&) { return qint64(1) << 20; }; // the floor is met
    request.heldBytes = 0;
    EXPECT_TRUE(TRetention::Apply(request, free).deleted.isEmpty());
    request.heldBytes = (qint64(3) << 19); // 1.5 MiB waiting
    const TRetentionResult r = TRetention::Apply(request, free);
    EXPECT_EQ(Names(r), QStringList({"kx9_058a_2026.cap", "kx9_058b_2026.cap"}));
    EXPECT_FALSE(r.spaceShort);
    EXPECT_EQ(Left(), QStringList{"kx9_059a_2026.cap"});
}

TEST_F(Retention, EnoughFreeSpaceOrNoLimitsDeleteNothing) {
    Make(QStringLiteral("kx9_001a_2026.cap"), 1000, 100);
    request.minFreeMB = 1;
    EXPECT_TRUE(TRetention::Apply(request, [](const QString&) { return qint64(2) << 20; }).deleted.isEmpty());
    request.minFreeMB = 0;
    EXPECT_TRUE(TRetention::Apply(request, [](const QString&) { return qint64(0); }).deleted.isEmpty());
    EXPECT_EQ(Left(), QStringList{"kx9_001a_2026.cap"});
}
