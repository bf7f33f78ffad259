#pragma once

#include <QImage>

class QPainter;

// The window's background picture: a night landscape under SkinFrame's gilded frame and title,
// with SkinFurniture's pieces that the window's transparent controls lie on. Drawn in layout
// pixels at `scale` device pixels each (1, or 2 for screens scaled to 200 %).
class SkinBackground
{
public:
    static QImage paint(int scale);

private:
    static void paintSky(QPainter &p);
    static void paintMountains(QPainter &p);
    static void paintCastle(QPainter &p);
    static void paintVignette(QPainter &p);
};
