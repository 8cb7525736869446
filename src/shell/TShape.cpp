/*
 * Keeps a fill colour and schedules a repaint when it changes.
 */
#include "TShape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetBrushColor(const QColor& colour) {
    if (colour == FBrush)
        return;
    FBrush = colour;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(FBrush);
    // The outline adds one pixel to width and height.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
