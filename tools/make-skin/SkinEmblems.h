#pragma once

#include <QImage>
#include <QPoint>

// The two small images of the skin, 32 x 32 with an alpha channel: the window icon (a shield
// with the game's initial) and the pointer shown over the clickable parts of the picture.
class SkinEmblems
{
public:
    static constexpr int Size = 32;

    static QImage icon();
    static QImage pointer();
    // The pixel of the pointer image that is the click position: the arrow's tip.
    static QPoint pointerHotSpot() { return QPoint(2, 2); }
};
