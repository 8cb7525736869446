#include <gtest/gtest.h>

#include <vector>

#include "VantrelApplication.h"

namespace {

// Only the two lines of every start without a display are dropped; any other warning of Qt still shows.
TEST(QtMessages, OnlyTheTwoHeadlessStartLinesAreDropped) {
    struct Case {
        const char* message;
        bool noise;
    };
    for (const Case& c : std::vector<Case>{
             {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", true},
             {"This plugin does not support propagateSizeHints()", true},
             {"QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700", false},
             {"This plugin does not support raise()", false},
             {"QSocketNotifier: Invalid socket 12 and type 'Read', disabling...", false},
             {"", false},
         })
        EXPECT_EQ(IsStartupNoise(QString::fromUtf8(c.message)), c.noise) << c.message;
}

} // namespace
