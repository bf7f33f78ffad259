#pragma once

#include <QImage>

class QPainter;

// The window's background picture: a night landscape under SkinFrame's gilded frame and title,
// with SkinFurniture's pieces that the window's transparent controls lie on.
class SkinBackground
{
public:
    static QImage paint();

private:
    static void paintSky(QPainter &p);
    static void paintMountains(QPainter &p);
    static void paintCastle(QPainter &p);
    static void paintVignette(QPainter &p);
};
