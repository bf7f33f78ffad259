#pragma once

#include <QPointF>
#include <QRect>

class QPainter;

// The parts of the background that the window's transparent controls rely on. Each rectangle
// is the window's own control rectangle, so the drawn button is where the click lands.
class SkinFurniture
{
public:
    static inline const QRect LogPane{40, 56, 369, 113};
    static inline const QRect CheckImage{304, 232, 100, 21};
    static inline const QRect ProgressTrack{56, 235, 208, 17};
    static constexpr int PieceCountsLeft = 109; // Vamos; "/" and TamanoTotal follow to its right
    static constexpr int PieceCountsTop = 192;
    static constexpr int FileCountsLeft = 374; // Archivox; "/" and Archivos follow
    static constexpr int FileCountsTop = 190;
    // The parchment plate behind the piece counts, bezel included.
    static inline const QRect PieceCountPlate{18, PieceCountsTop - 5, 206, 30};
    // Centre of the bold "X" that the close label draws at its own top left corner.
    static inline const QPointF CloseCentre{413.5, 8.5};

    static void paint(QPainter &p);

private:
    static void paintLogWell(QPainter &p);
    static void paintPieceCountPlate(QPainter &p);
    static void paintFileCountPlate(QPainter &p);
    static void paintProgressGroove(QPainter &p);
    static void paintCheckButton(QPainter &p);
    static void paintCloseButton(QPainter &p);
};
