/*
 * Fills a TStationSnapshot for each table case and compares the status and whole body that
 * HealthOf() makes of it. Capture being off, no byte yet, silence past the time-out and failing
 * writes lead to 503, while an unsynchronised clock adds a line and leaves the status alone.
 */
#include <gtest/gtest.h>

#include "HealthCheck.h"

TEST(HealthCheck, TheRuleForEachStateOfTheStation) {
    struct Case {
        const char* what;
        bool capturing;
        // Seconds, or -1 when no byte has come. The text cuts instead of rounding: 25.37 is shown
        // as 25.3, not 25.4.
        double sinceLastByte;
        bool writesFailing;
        // Only 0 adds the clock line; 1 and -1 leave the body as it is.
        int clockSynced;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"data within the time-out", true, 5, false, 1, 200, "ok\n"},
        {"exactly at the time-out", true, 20, false, -1, 200, "ok\n"},
        {"capture switched off", false, 1, false, 1, 503, "link off: capture is not switched on\n"},
        {"nothing since the start", true, -1, false, 1, 503, "no data since the program started\n"},
        {"silent past the time-out", true, 25.37, false, 1, 503, "no data for 25.3 s (time-out 20.0 s)\n"},
        {"writes failing", true, 1, true, 1, 503, "writes failing: disk full\n"},
        {"silent and writes failing", true, 30, true, 1, 503,
         "no data for 30.0 s (time-out 20.0 s)\nwrites failing: disk full\n"},
        {"clock unsynchronised only", true, 1, false, 0, 200, "ok\nclock not synchronised (maximum error 16.0 s)\n"},
        {"clock unsynchronised and off", false, 1, false, 0, 503,
         "link off: capture is not switched on\nclock not synchronised (maximum error 16.0 s)\n"},
    };
    for (const Case& c : cases) {
        TStationSnapshot s;
        s.capturing = c.capturing;
        s.sinceLastByteSeconds = c.sinceLastByte;
        // The limit itself still counts as in time: 20 gives 200, and 25.37 gives 503.
        s.timeoutSeconds = 20;
        s.writesFailing = c.writesFailing;
        s.writeError = QStringLiteral("disk full");
        s.clockSynced = c.clockSynced;
        s.clockMaxErrorSeconds = 16;
        const THealth health = HealthOf(s);
        EXPECT_EQ(health.status, c.status) << c.what;
        EXPECT_EQ(health.body, c.body) << c.what;
    }
}
