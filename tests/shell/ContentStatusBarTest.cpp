#include "WindowFixture.h"

#include <QStatusBar>

namespace {
TLiveContent Rtcm610() {
    TLiveContent c;
    c.enabled = true;
    c.protocols[TProtocol::Rtcm3] = {3600, 0, {{QStringLiteral("1077"), 3600}}};
    c.identity.stationId = 610;
    c.hour.insert(QStringLiteral("interval_s"), 1);
    c.hour.insert(QStringLiteral("completeness"), 0.985);
    return c;
}
} // namespace

// The line sits in the status bar beside the clock, and a status note does not take its place.
TEST_F(Window, ContentStatusBar_ShowsTheStreamsLineBesideTheClockAndHidesItWhileInspectionIsOff) {
    TfVantrel& w = Start({"-server", "-d", capture, "-s", "cont"});
    ASSERT_EQ(w.lContent->parentWidget(), w.lClock->parentWidget());
    EXPECT_TRUE(w.StatusBar->isAncestorOf(w.lContent));

    w.ShowContentState(Rtcm610());
    EXPECT_FALSE(w.lContent->isHidden());
    EXPECT_EQ(w.lContent->text(), QStringLiteral("RTCM3 1 Hz \u00b7 ID 610 \u00b7 98% epochs"));
    w.StatusNote(QStringLiteral("start UpdateStatus"));
    EXPECT_EQ(w.lContent->text(), QStringLiteral("RTCM3 1 Hz \u00b7 ID 610 \u00b7 98% epochs"));
    EXPECT_FALSE(w.lContent->isHidden());

    TLiveContent off = Rtcm610();
    off.enabled = false;
    w.ShowContentState(off);
    EXPECT_TRUE(w.lContent->isHidden());

    // The status tick shows what the station's snapshot holds: an inspected stream that sent nothing yet, then,
    // with the Inspect box off, nothing.
    w.ShowContentState(Rtcm610());
    w.UpdateStatus();
    EXPECT_FALSE(w.lContent->isHidden());
    EXPECT_EQ(w.lContent->text(), QStringLiteral("No frames yet"));
    w.cbContent->click();
    ASSERT_FALSE(w.cbContent->isChecked());
    w.UpdateStatus();
    EXPECT_TRUE(w.lContent->isHidden());
    EXPECT_TRUE(w.lContent->text().isEmpty());
}
