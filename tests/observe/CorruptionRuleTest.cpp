/*
 * Drives TCorruptionRule through scripted streams and compares what it says at each step. A step
 * is a chunk of data, a timed check or a stop, at a time in seconds that At turns into ticks; one
 * rule object lives through a whole case, so each step depends on those before it. The loop also
 * keeps its own idea of whether a corruption is going on and compares it with the rule's after
 * every step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TCorruptionRule.h"

namespace {
// Ticks are nanoseconds. Times start at 1000 s, so a step at 0 is not tick 0.
constexpr TTick Second = 1'000'000'000;
constexpr TTick Origin = 1000 * Second;

TTick At(double seconds) {
    return Origin + static_cast<TTick>(seconds * 1e9);
}

// One step of an inspected stream, and what the rule must say to it.
struct Step {
    // Chunk may begin or end a corruption, Check may only begin one, Off may only end one.
    enum Op { Chunk, Check, Off } op;
    double at;
    qint64 bytes = 0;  // Chunk
    qint64 frames = 0; // Chunk
    enum Says { Nothing, Begins, Ends } says = Nothing;
    double since = 0;     // Begins and Ends: the last valid frame's time
    // The chunk that crosses the threshold counts, the one that brings the next frame does not:
    // 1024 + 1024 + 2048 = 4096 at the begin, 4096 + 512 = 4608 at the end, without the last 300.
    qint64 saidBytes = 0; // Begins and Ends: bytes without a frame
    bool stopped = false; // Ends: by a stop
};

struct Case {
    const char* name;
    // Seconds without a valid frame, reached at equality: 59.9 is too early for 60, 60 is enough.
    double after;
    std::vector<Step> steps;
    // Counted when one begins, so one still going on at the last step is included.
    qint64 corruptions;
};

const std::vector<Case> Cases{
    {"frames keep coming: none",
     60,
     {{Step::Chunk, 0, 100, 1}, {Step::Chunk, 59, 100, 0}, {Step::Chunk, 100, 100, 2}, {Step::Check, 150}},
     0},
    {"frameless bytes for the threshold begin one from the last frame, the next frame ends it",
     60,
     {{Step::Chunk, 0, 100, 1},
      {Step::Chunk, 30, 1024, 0},
      {Step::Chunk, 59.9, 1024, 0},
      {Step::Chunk, 60, 2048, 0, Step::Begins, 0, 4096},
      {Step::Chunk, 61, 512, 0}, // begun once, not at every chunk
      {Step::Check, 70},
      {Step::Chunk, 75, 300, 3, Step::Ends, 0, 4608},
      {Step::Chunk, 134.9, 10, 0}, // counted afresh from that frame
      {Step::Chunk, 135, 10, 0, Step::Begins, 75, 20}},
     2},
    {"a stream that never framed is none",
     60,
     {{Step::Chunk, 0, 4096, 0}, {Step::Chunk, 100, 4096, 0}, {Step::Check, 200}},
     0},
    {"a silent stream after its last frame is an outage, not corruption",
     60,
     {{Step::Chunk, 0, 100, 1}, {Step::Check, 60}, {Step::Check, 600}},
     0},
    {"the check begins one at the threshold when bytes came after the last frame and then stopped",
     60,
     {{Step::Chunk, 0, 100, 1},
      {Step::Chunk, 5, 7, 0},
      {Step::Check, 59.9},
      {Step::Check, 60, 0, 0, Step::Begins, 0, 7},
      {Step::Check, 70}},
     1},
    {"a stop ends one going on, and the next start needs a frame afresh",
     60,
     {{Step::Chunk, 0, 100, 1},
      {Step::Chunk, 60, 50, 0, Step::Begins, 0, 50},
      {Step::Off, 90, 0, 0, Step::Ends, 0, 50, true},
      {Step::Chunk, 200, 50, 0},
      {Step::Chunk, 300, 50, 0},
      {Step::Check, 400},
      {Step::Chunk, 401, 50, 1},
      {Step::Chunk, 462, 50, 0, Step::Begins, 401, 50}},
     2},
    {"a threshold of 0 looks for none",
     0,
     {{Step::Chunk, 0, 100, 1}, {Step::Chunk, 1000, 100, 0}, {Step::Check, 2000}, {Step::Chunk, 3000, 1, 1}},
     0},
};
} // namespace

TEST(CorruptionRule, BeginsWhenBytesComeWithoutAValidFrameAndEndsAtTheNext) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        TCorruptionRule rule;
        bool inCorruption = false;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            const TTick now = At(step.at);
            std::optional<TCorruptionRule::TBegin> begin;
            std::optional<TCorruptionRule::TEnd> end;
            if (step.op == Step::Chunk) {
                const auto change = rule.Data(step.bytes, step.frames, now, c.after);
                // A chunk with a frame begins none, however late it comes: in the first case bytes
                // came at 59, yet the chunk at 100 with 2 frames gives neither.
                ASSERT_FALSE(change.begin && change.end);
                begin = change.begin;
                end = change.end;
            } else if (step.op == Step::Check) {
                begin = rule.Check(now, c.after);
            } else {
                end = rule.Stopped(now);
            }
            ASSERT_EQ(begin.has_value(), step.says == Step::Begins);
            ASSERT_EQ(end.has_value(), step.says == Step::Ends);
            if (begin) {
                EXPECT_EQ(begin->since, At(step.since));
                EXPECT_EQ(begin->bytes, step.saidBytes);
                EXPECT_NEAR(begin->silentSeconds, step.at - step.since, 1e-9);
            }
            if (end) {
                EXPECT_EQ(end->since, At(step.since));
                EXPECT_EQ(end->bytes, step.saidBytes);
                // Measured from the last valid frame, not from the begin: an end at 75 after a
                // frame at 0 lasts 75 s, though it was announced at 60.
                EXPECT_NEAR(end->seconds, step.at - step.since, 1e-9);
                EXPECT_EQ(end->stopped, step.stopped);
            }
            // A step that says nothing leaves the state as it was.
            if (step.says != Step::Nothing)
                inCorruption = step.says == Step::Begins;
            EXPECT_EQ(rule.InCorruption(), inCorruption);
        }
        EXPECT_EQ(rule.Corruptions(), c.corruptions);
    }
}
