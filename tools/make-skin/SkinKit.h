#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <random>

class QImage;
class QPainter;
class QPainterPath;
class QRect;

// Shared drawing pieces of the skin: fonts, metal gradients, grain. Everything is seeded or fixed
// so that running the generator twice gives the same bytes.
class SkinKit
{
public:
    // The window's size, which every picture of the skin covers.
    static constexpr int Width = 448;
    static constexpr int Height = 281;

    // Both come with Debian's fonts-dejavu-core, so every machine draws the same glyphs.
    static inline const QString Serif = QStringLiteral("DejaVu Serif");
    static inline const QString Sans = QStringLiteral("DejaVu Sans");

    // Unhinted and antialiased, so glyph shapes do not depend on the screen. Callers check
    // hasFamily() so that a substituted font never slips into the artwork unnoticed.
    static QFont font(const QString &family, qreal pixelSize, int weight = QFont::Normal,
                      bool italic = false);
    static bool hasFamily(const QFont &font);

    // Polished gold running from `from` to `to`: bright edge, darker core, bright again.
    static QLinearGradient gold(QPointF from, QPointF to);
    // Darker, browner metal for bezels and the frame's outer band.
    static QLinearGradient bronze(QPointF from, QPointF to);

    // A rectangle of raised metal: a dark outline, a gold band and a thin highlight inside.
    static void drawBezel(QPainter &p, const QRectF &outer, qreal radius, qreal band);

    // Text filled with a gold gradient, with a dark outline and a soft drop shadow.
    static void drawGoldText(QPainter &p, const QFont &font, QPointF baseline, const QString &text);
    // Text cut into a surface: a light edge below, the text in `ink` on top.
    static void drawEngravedText(QPainter &p, const QFont &font, QPointF baseline,
                                 const QString &text, const QColor &ink, const QColor &edge);

    // Adds monochrome noise of +-amplitude to every pixel of `area`. The values come straight from
    // mt19937, whose sequence the standard fixes.
    static void addGrain(QImage &image, const QRect &area, int amplitude, std::uint32_t seed);

    // A value in [0, 1) from the generator; the standard distributions are implementation
    // defined, so they would make the picture depend on the library.
    static double unit(std::mt19937 &rng) { return rng() / 4294967296.0; }
};
