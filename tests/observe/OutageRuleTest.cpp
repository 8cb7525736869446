#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "TOutageRule.h"

namespace {
constexpr TTick Second = 1'000'000'000;
constexpr TTick Origin = 1000 * Second; // a machine up for a while

TTick At(double seconds) {
    return Origin + static_cast<TTick>(seconds * 1e9);
}

// One step of a station's life, and what the rule must say to it.
struct Step {
    enum Op { Check, Off, Data } op;
    double at;
    // Expected: Begin with its start and whether a byte started it, or End with its length and cause; or nothing.
    enum Says { Nothing, Begins, Ends } says = Nothing;
    double since = 0;  // Begins: from when; Ends: its length
    bool flag = false; // Begins: a byte's time; Ends: capture stopped
};

struct Case {
    const char* name;
    double after;
    std::vector<Step> steps;
    qint64 outages;
    double outageSecondsAtEnd; // at the last step's time
};

const std::vector<Case> Cases{
    {"a silence shorter than the threshold is none",
     20,
     {{Step::Check, 0}, {Step::Data, 5}, {Step::Check, 24.9}, {Step::Data, 24.95}, {Step::Check, 44}},
     0,
     0},
    {"a silence of the threshold begins one from the last byte, the next byte ends it with its length",
     20,
     {{Step::Check, 0},
      {Step::Data, 5},
      {Step::Check, 25, Step::Begins, 5, true},
      {Step::Check, 30}, // begun once, not at every check
      {Step::Data, 40, Step::Ends, 35, false},
      {Step::Data, 41},
      {Step::Check, 60}},
     1,
     35},
    {"without any byte since capture started it counts from the start",
     20,
     {{Step::Check, 100}, {Step::Check, 119}, {Step::Check, 120, Step::Begins, 100, false}},
     1,
     20},
    {"switching capture off ends an outage, and a new start counts afresh",
     20,
     {{Step::Check, 0},
      {Step::Data, 1},
      {Step::Check, 30, Step::Begins, 1, true},
      {Step::Off, 50, Step::Ends, 49, true},
      {Step::Check, 300}, // back on: the time it was off is no silence of the station
      {Step::Check, 319},
      {Step::Check, 321, Step::Begins, 300, false}},
     2,
     49 + 21},
    {"a byte that came before the first check saw capture on counts as the last byte",
     20,
     {{Step::Data, 1}, {Step::Check, 2}, {Step::Check, 20.9}, {Step::Check, 21, Step::Begins, 1, true}},
     1,
     20},
    {"a station switched off has none",
     20,
     {{Step::Off, 0}, {Step::Off, 100}, {Step::Data, 101}, {Step::Off, 500}},
     0,
     0},
    {"a threshold of 0 looks for none", 0, {{Step::Check, 0}, {Step::Check, 1000}, {Step::Data, 1001}}, 0, 0},
    {"outages add up, the one going on up to now",
     10,
     {{Step::Check, 0},
      {Step::Check, 10, Step::Begins, 0, false},
      {Step::Data, 12, Step::Ends, 12, false},
      {Step::Check, 22, Step::Begins, 12, true},
      {Step::Check, 30}},
     2,
     12 + 18},
};
} // namespace

TEST(OutageRule, BeginsAndEndsAsTheStationsStreamStopsAndResumes) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        TOutageRule rule;
        bool inOutage = false;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            const TTick now = At(step.at);
            if (step.op == Step::Check) {
                const auto begin = rule.Check(now, true, c.after);
                ASSERT_EQ(begin.has_value(), step.says == Step::Begins);
                if (begin) {
                    EXPECT_EQ(begin->since, At(step.since));
                    EXPECT_EQ(begin->byteSeen, step.flag);
                    EXPECT_DOUBLE_EQ(begin->silentSeconds, step.at - step.since);
                }
            } else {
                const auto end = step.op == Step::Data ? rule.Data(now) : rule.Stopped(now);
                ASSERT_EQ(end.has_value(), step.says == Step::Ends);
                if (end) {
                    EXPECT_NEAR(end->seconds, step.since, 1e-9);
                    EXPECT_EQ(end->stopped, step.flag);
                }
            }
            if (step.says != Step::Nothing)
                inOutage = step.says == Step::Begins;
            EXPECT_EQ(rule.InOutage(), inOutage);
        }
        EXPECT_EQ(rule.Outages(), c.outages);
        EXPECT_NEAR(rule.OutageSeconds(At(c.steps.back().at)), c.outageSecondsAtEnd, 1e-9);
    }
}

// The status tick sleeps while unseen: it must wake when the next outage may begin, not a whole sleep later.
TEST(OutageRule, SaysWhenTheNextCheckMayBeginOne) {
    TOutageRule rule;
    EXPECT_LT(rule.SecondsToBegin(At(0), 20), 0) << "capture not seen on yet";
    rule.Check(At(0), true, 20);
    EXPECT_DOUBLE_EQ(rule.SecondsToBegin(At(5), 20), 15);
    rule.Data(At(8));
    EXPECT_DOUBLE_EQ(rule.SecondsToBegin(At(10), 20), 18);
    EXPECT_LT(rule.SecondsToBegin(At(10), 0), 0) << "no outages wanted";
    EXPECT_DOUBLE_EQ(rule.SecondsToBegin(At(30), 20), 0) << "overdue";
    ASSERT_TRUE(rule.Check(At(30), true, 20));
    EXPECT_LT(rule.SecondsToBegin(At(31), 20), 0) << "one going on";
}
