/*
 * Checks the exact text ContentStatusLine makes of a TLiveContent. A table row pairs a function
 * that builds the content, from the Rtcm helper or an enabled empty content, with the line it must
 * give, and one loop compares them. The rows pin which parts appear, in the order protocols, rate,
 * station, completeness, and what stands in their place when there are no frames.
 */
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

#include "ContentStatusLine.h"
#include "support/QtPrinters.h"

namespace {
TLiveContent Rtcm(double interval, std::optional<double> completeness) {
    TLiveContent c;
    c.enabled = true;
    c.protocols[TProtocol::Rtcm3] = {3600, 0, {{QStringLiteral("1077"), 3600}}};
    c.hour.insert(QStringLiteral("interval_s"), interval);
    // A missing completeness is stored as JSON null under its key, not left out. The 0.2 s row
    // relies on it: the line is "RTCM3 5 Hz" with no epochs part.
    c.hour.insert(QStringLiteral("completeness"), completeness ? QJsonValue(*completeness) : QJsonValue());
    return c;
}
} // namespace

TEST(ContentStatusLine, SaysProtocolsRateStationAndCompletenessInOneLine) {
    struct Case {
        const char* name;
        std::function<TLiveContent()> make;
        QString expected;
    };
    const Case cases[] = {
        {"inspection off says nothing, whatever was counted",
         [] {
             TLiveContent c = Rtcm(1, 0.98);
             c.enabled = false;
             return c;
         },
         QString()},
        {"nothing yet",
         [] {
             TLiveContent c;
             c.enabled = true;
             return c;
         },
         QStringLiteral("No frames yet")},
        {"bytes but no frame",
         [] {
             TLiveContent c;
             c.enabled = true;
             c.unframedBytes = 4096;
             c.protocols[TProtocol::Ubx].bad = 2;
             return c;
         },
         QStringLiteral("No valid frames")},
        {"the usual station",
         [] {
             // 0.985 must read 98%: a part of a percent is dropped, not rounded up. Plain
             // truncation will not do either, as 0.29 * 100 is just under 29 in binary and must
             // still read 29%.
             TLiveContent c = Rtcm(1, 0.985);
             c.identity.stationId = 610;
             return c;
         },
         QStringLiteral("RTCM3 1 Hz \u00b7 ID 610 \u00b7 98% epochs")},
        {"an hour that lost one epoch of many is not whole", [] { return Rtcm(1, 3599.0 / 3600); },
         QStringLiteral("RTCM3 1 Hz \u00b7 99% epochs")},
        {"a whole hour", [] { return Rtcm(1, 1.0); }, QStringLiteral("RTCM3 1 Hz \u00b7 100% epochs")},
        {"a hundredth that is not one in binary", [] { return Rtcm(1, 0.29); },
         QStringLiteral("RTCM3 1 Hz \u00b7 29% epochs")},
        {"faster than once a second", [] { return Rtcm(0.2, std::nullopt); }, QStringLiteral("RTCM3 5 Hz")},
        {"slower than once a second", [] { return Rtcm(30, 0.5); },
         QStringLiteral("RTCM3 every 30 s \u00b7 50% epochs")},
        {"no epochs yet: no rate",
         [] {
             TLiveContent c = Rtcm(1, 1);
             // Clears interval and completeness together, which leaves the protocol's name alone.
             c.hour = {};
             return c;
         },
         QStringLiteral("RTCM3")},
        {"several protocols; one with only bad frames is not named",
         [] {
             TLiveContent c = Rtcm(1, 1.0);
             c.protocols[TProtocol::Nmea] = {60, 0, {{QStringLiteral("GNGGA"), 60}}};
             c.protocols[TProtocol::Ubx].bad = 5;
             return c;
         },
         QStringLiteral("RTCM3+NMEA 1 Hz \u00b7 100% epochs")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentStatusLine(c.make()), c.expected) << c.name;
}
