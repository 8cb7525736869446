/*
 * Sends a TArchiveState through ToBytes and FromBytes and checks that the station and each job's
 * content return unchanged, that missing ones stay missing, and that bytes lacking both keys still
 * load.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "TArchiveState.h"
#include "support/QtPrinters.h"

// What a restart reads back of the hours on their way to a record, and of the station.
TEST(ArchiveState, AJobsContentAndTheStationComeBackAndTheStationAloneIsNoEmptyState) {
    TArchiveState state;
    EXPECT_TRUE(state.IsEmpty());
    state.station = QJsonObject{{QStringLiteral("station_id"), 2003},
                                {QStringLiteral("arp_ecef_m"), QJsonArray{4027893.12, 307045.61, 4919474.9}}};
    EXPECT_FALSE(state.IsEmpty()) << "else the file holding the station would be removed";

    THourJob withContent;
    withContent.id = QStringLiteral("a");
    withContent.content = QJsonObject{{QStringLiteral("epochs"), 3600},
                                      {QStringLiteral("completeness"), 1},
                                      {QStringLiteral("types"), QJsonObject{{QStringLiteral("1005"), 360}}}};
    THourJob without;
    without.id = QStringLiteral("b");
    state.jobs = {withContent, without};

    TArchiveState back;
    QString error;
    ASSERT_TRUE(TArchiveState::FromBytes(state.ToBytes(), back, error)) << error.toStdString();
    EXPECT_EQ(back.station, state.station);
    // Ends the test on a wrong count, before the indexing below could run past the list. Jobs must
    // come back in the order they were stored.
    ASSERT_EQ(back.jobs.size(), 2);
    EXPECT_EQ(back.jobs[0].content, withContent.content);
    EXPECT_TRUE(back.jobs[1].content.isEmpty());
    // Empty content is left out of the JSON instead of being written as an empty object, so a
    // reader has to treat a missing key as empty.
    EXPECT_FALSE(without.ToJson().contains(QStringLiteral("content")));

    // A state written before either existed reads as one without them.
    TArchiveState old;
    ASSERT_TRUE(TArchiveState::FromBytes(R"({"version":1,"open":[],"jobs":[{"id":"c"}],"hooks":[]})", old, error));
    EXPECT_TRUE(old.station.isEmpty());
    ASSERT_EQ(old.jobs.size(), 1);
    EXPECT_TRUE(old.jobs[0].content.isEmpty());
}
