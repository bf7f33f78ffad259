#pragma once

#include <QColor>
#include <QWidget>

// A plain rectangle: an inside colour (or none) and a one-pixel border (or none).
class ShapeWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ShapeWidget(QWidget *parent = nullptr);

    void setInside(const QColor &colour) { m_inside = colour; }
    void setBorder(const QColor &colour) { m_border = colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_inside; // invalid: transparent
    QColor m_border; // invalid: no border
};
