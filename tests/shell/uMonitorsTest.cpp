/*
 * Checks how a window rectangle is fitted into a screen area, and which area is used when there is
 * one screen. The first test is pure arithmetic on a table of rectangles and needs no screen; the
 * second asks the running platform for its screens and joins MonitorArea to FitRectInto.
 */
#include "uMonitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(uMonitorsTest, FitRectIntoShrinksThenMoves) {
    const QRect fullHd(0, 0, 1920, 1080);
    const QRect secondMonitor(1920, 0, 1920, 1080);
    struct Case {
        const char* name;
        QRect window;
        QRect area;
        QRect expected;
    };
    // Size is cut to the area first, then the position moves just far enough. Off to the right, x
    // becomes 1920 - 800 = 1120; past the second monitor, x becomes 1920 + 1920 - 800 = 3040 and y
    // becomes 1080 - 600 = 480. An empty area changes nothing.
    const std::vector<Case> cases = {
        {"larger than the area", QRect(100, 100, 3000, 2000), fullHd, QRect(0, 0, 1920, 1080)},
        {"taller only", QRect(300, 50, 800, 1500), fullHd, QRect(300, 0, 800, 1080)},
        {"wider only, off to the right", QRect(500, 200, 2500, 600), fullHd, QRect(0, 200, 1920, 600)},
        {"far above", QRect(100, -5000, 800, 600), fullHd, QRect(100, 0, 800, 600)},
        {"off to the left", QRect(-300, 100, 800, 600), fullHd, QRect(0, 100, 800, 600)},
        {"off to the right", QRect(1500, 100, 800, 600), fullHd, QRect(1120, 100, 800, 600)},
        {"below the bottom", QRect(100, 900, 800, 600), fullHd, QRect(100, 480, 800, 600)},
        {"touching the bottom right corner", QRect(1120, 480, 800, 600), fullHd, QRect(1120, 480, 800, 600)},
        {"already inside", QRect(10, 20, 800, 600), fullHd, QRect(10, 20, 800, 600)},
        {"onto a second monitor", QRect(0, 100, 800, 600), secondMonitor, QRect(1920, 100, 800, 600)},
        {"past a second monitor", QRect(3500, 700, 800, 600), secondMonitor, QRect(3040, 480, 800, 600)},
        {"inside a second monitor", QRect(2000, 10, 800, 600), secondMonitor, QRect(2000, 10, 800, 600)},
        {"area not at the origin vertically", QRect(0, 0, 400, 300), QRect(-100, 200, 1000, 500),
         QRect(0, 200, 400, 300)},
        {"no area leaves the window alone", QRect(-300, 5000, 800, 600), QRect(), QRect(-300, 5000, 800, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitRectInto(c.window, c.area), c.expected) << c.name;
}

TEST(uMonitorsTest, SingleScreenAreaIsItsWorkArea) {
    // With several screens the expected area would depend on which one is chosen, so the test runs
    // only with exactly one.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() != 1)
        GTEST_SKIP() << "the test platform shows " << screens.size() << " screens";
    const QRect area = MonitorArea();
    EXPECT_EQ(area, screens.first()->availableGeometry());
    EXPECT_FALSE(area.isEmpty());
    // The start position is far outside to the left and below, so both coordinates have to be
    // moved.
    EXPECT_TRUE(area.contains(FitRectInto(QRect(-5000, 9000, 100, 100), area)));
}

} // namespace
