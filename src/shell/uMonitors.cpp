#include "uMonitors.h"

#include <QGuiApplication>
#include <QList>
#include <QScreen>

QRect MonitorArea() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return QRect();
    if (screens.size() == 1)
        return screens.first()->availableGeometry();
    QRect area;
    for (const QScreen* screen : screens)
        area = area.united(screen->geometry());
    return area;
}

QRect FitRectInto(const QRect& window, const QRect& area) {
    // No screen gives an empty area; leaving the window where it was beats squeezing it to nothing.
    if (area.isEmpty())
        return window;
    QRect fitted = window;
    if (fitted.height() > area.height())
        fitted.setHeight(area.height());
    if (fitted.width() > area.width())
        fitted.setWidth(area.width());
    // 64-bit edges: a position read back from a settings file may be anything an int holds.
    const qint64 areaBottom = qint64(area.y()) + area.height();
    if (qint64(fitted.y()) + fitted.height() > areaBottom)
        fitted.moveTop(area.y() + area.height() - fitted.height());
    if (fitted.y() < area.y())
        fitted.moveTop(area.y());
    const qint64 areaRight = qint64(area.x()) + area.width();
    if (qint64(fitted.x()) + fitted.width() > areaRight)
        fitted.moveLeft(area.x() + area.width() - fitted.width());
    if (fitted.x() < area.x())
        fitted.moveLeft(area.x());
    return fitted;
}
