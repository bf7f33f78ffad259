#pragma once

#include <QImage>
#include <QPoint>

// The two small images of the skin, 32 x 32 layout pixels with an alpha channel: the window icon
// (a shield with the game's initial) and the pointer shown over the clickable parts of the
// picture. Drawn at `scale` device pixels per layout pixel.
class SkinEmblems
{
public:
    static constexpr int Size = 32;

    static QImage icon(int scale);
    // The icon pixels x pixels in all, for sizes that are no whole multiple of the layout.
    static QImage iconOfSize(int pixels);
    static QImage pointer(int scale);
    // The layout pixel of the pointer image that is the click position: the arrow's tip.
    static QPoint pointerHotSpot() { return QPoint(2, 2); }
};
