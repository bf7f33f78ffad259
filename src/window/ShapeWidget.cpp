/*
 * Paints an optional fill, then an optional outline over it, and lets mouse events through to what
 * lies beneath.
 */
#include "window/ShapeWidget.h"

#include <QPainter>

ShapeWidget::ShapeWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    if (!m_inside.isValid() && !m_border.isValid())
        return;
    QPainter painter(this);
    if (m_inside.isValid())
        painter.fillRect(rect(), m_inside);
    if (m_border.isValid() && width() > 0 && height() > 0) {
        painter.setPen(QPen(m_border, 1));
        painter.setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen covers one pixel more each way: a 9 by 17 widget needs 8
        // by 16.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
