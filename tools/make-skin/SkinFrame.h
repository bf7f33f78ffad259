#pragma once

class QPainter;

// The window's gilded frame with its corner ornaments and the title banner. The window has no
// title bar, so this is what names the program to the player.
class SkinFrame
{
public:
    static void paint(QPainter &p);

private:
    static void paintFrame(QPainter &p);
    static void paintCorners(QPainter &p);
    static void paintTitle(QPainter &p);
};
