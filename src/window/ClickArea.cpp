/*
 * Turns a left press and release into one click, provided the release falls inside the label.
 */
#include "window/ClickArea.h"

#include <QMouseEvent>

ClickArea::ClickArea(QWidget *parent) : QLabel(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void ClickArea::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept(); // not a drag of the window
}

void ClickArea::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (m_pressed && event->button() == Qt::LeftButton && inside) {
        // Cleared before the signal, so a handler running its own event loop finds no press
        // pending.
        m_pressed = false;
        emit clicked();
        return;
    }
    m_pressed = false;
}
