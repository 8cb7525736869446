#pragma once

#include <QRect>

// The work area of the one screen, or the rectangle enclosing all screens when there are several.
QRect MonitorArea();
// Shrinks, then moves the window rectangle until it lies inside the area.
QRect FitRectInto(const QRect& window, const QRect& area);
