#pragma once

#include <QLabel>

// A transparent label that reports clicks: the check image and the close label.
class ClickArea : public QLabel
{
    Q_OBJECT

public:
    explicit ClickArea(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};
