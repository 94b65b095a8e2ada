/*
 * Paints a rounded rectangle that fills the widget and ignores the mouse; each setter repaints at
 * once.
 */
#include "ui/rounded_shape.h"

#include <QPainter>
#include <QPen>

namespace palisade::ui {

RoundedShape::RoundedShape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundedShape::setFillColour(const QColor& colour) {
    m_fill = colour;
    update();
}

void RoundedShape::setBorderColour(const QColor& colour) {
    m_border = colour;
    update();
}

void RoundedShape::setBorderWidth(int width) {
    m_borderWidth = width;
    update();
}

void RoundedShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so insetting by half the width keeps the border inside
    // rect(): a width of 4 shrinks the box by 2 pixels on each side.
    const qreal half = m_borderWidth / 2.0;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    // A 40 by 100 box gets corners of radius 10.
    const qreal radius = std::min(box.width(), box.height()) / 4.0;
    painter.setPen(QPen(m_border, m_borderWidth));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(box, radius, radius);
}

} // namespace palisade::ui
