/*
 * Checks how the outage limit is read from text and how outages begin and end in a running
 * station. The first test passes strings straight to the option code; the window tests go through
 * the settings file, the command line and the log. In the last one a test clock makes up the
 * silence while the real status timer ticks, so each clock step needs a real wait for a tick to
 * notice it.
 */
#include "TLink.h"
#include "TStationEvents.h"
#include "WindowFixture.h"

#include <QStatusBar>

#include "EventOptions.h"
#include "TIniFile.h"
#include "TStationEvents.h"
#include "support/LoopbackPeers.h"
#include "support/TestClock.h"

TEST(EventOptionValues, OutageAfterIsSecondsOrEmptyForTheTimeout) {
    const struct {
        const char* text;
        bool valid;
        double seconds; // with a time-out of 20
    } cases[] = {
        {"", true, 20},    {"  ", true, 20},       {"45", true, 45},       {" 2.5 ", true, 2.5},
        {"0", true, 0},    {"1000000", true, 1e6}, {"1000001", false, 20}, {"-1", false, 20},
        {"5s", false, 20}, {"nan", false, 20},     {"inf", false, 20},
    };
    // A refused text gives the time-out passed in, just as an empty one does: "1000001" and "5s"
    // both yield 20. "0" is a valid value of its own and yields 0, not 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(CheckOutageAfter(text).isEmpty(), c.valid);
        TEventOptions options;
        options.outageAfter = text;
        EXPECT_DOUBLE_EQ(options.OutageAfterSeconds(20), c.seconds);
    }
}

TEST_F(Window, EventOptions_AreTheSitesOwnAndARefusedValueIsNamed) {
    WriteIni("[Vantrel_abcd]\nOutageAfter=soon\n[Vantrel]\nLastSite=abcd\n");
    TfVantrel& w = Start({"--outage-after", "5s", "--on-event", "echo \"$VANTREL_EVENT\" >> events"});
    // Both refused values, "soon" from the site's section and "5s" from the command line, leave
    // the option empty, which makes the limit fall back to the time-out. The valid command beside
    // them is still taken.
    EXPECT_EQ(w.EventOptions.outageAfter, QString());
    EXPECT_EQ(w.EventOptions.onEvent, QStringLiteral("echo \"$VANTREL_EVENT\" >> events"));
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Settings: OutageAfter=soon")).size(), 1);
    EXPECT_EQ(LogLines()
                  .filter(QStringLiteral("?Command line refuses --outage-after '5s' (a number of seconds up to "
                                         "1000000, 0 for none); OutageAfter stays unset"))
                  .size(),
              1);
    w.SaveForm();
    ASSERT_TRUE(SettingsLanded());
    const TIniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("OnEvent"), QString()),
              QStringLiteral("echo \"$VANTREL_EVENT\" >> events"));
    // A refused stored value stays for the user to mend.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Vantrel_abcd"), QStringLiteral("OutageAfter"), QString()),
              QStringLiteral("soon"));
}

TEST_F(Window, StatusTick_BeginsAnOutageAfterTheSilenceAndTheActiveBoxEndsIt) {
    TestClock clock(Utc(2026, 3, 1, 12, 0, 0));
    // The 30 s limit lies below the 60 s given with -t, so an outage at 31 s shows that the option
    // counts and not the time-out.
    TfVantrel& w = Start({"-server", "-p", QString::number(FreePort()), "-d", capture, "-s", "abcd", "-t", "60",
                          "--outage-after", "30", "+a"});
    ASSERT_TRUE(w.Station().Link().Active());
    // The station's silence counts from the first tick that saw capture on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lClock->text() != QStringLiteral("Clock: not read yet"); }, 10000));
    // 29 s is one short of the limit, so ticks in the wait below must stay silent; the next step
    // makes 31 s, which the message's "no data for 3" matches.
    clock.Advance(29);
    QTest::qWait(700); // a status tick or more
    EXPECT_TRUE(LogLines().filter(QStringLiteral("?Begin_Outage")).isEmpty());
    clock.Advance(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !LogLines().filter(QStringLiteral("?Begin_Outage")).isEmpty(); }, 10000));
    EXPECT_TRUE(LogLines().filter(QStringLiteral("?Begin_Outage"))[0].startsWith(
        QStringLiteral("?Begin_Outage: no data for 3")));
    TStationSnapshot s;
    w.Station().Events().AddTo(s);
    EXPECT_TRUE(s.inOutage);
    EXPECT_EQ(s.outages, 1);

    // Unchecking ends the outage with a reason of its own, although no data came.
    w.cbACTIVE->setChecked(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !LogLines().filter(QStringLiteral(" End_Outage")).isEmpty(); }, 10000));
    EXPECT_TRUE(LogLines().filter(QStringLiteral(" End_Outage"))[0].startsWith(
        QStringLiteral(" End_Outage: capture switched off after 3")));
    // A station switched off has none, however long it is silent.
    clock.Advance(3600);
    QTest::qWait(700);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?Begin_Outage")).size(), 1);
}
