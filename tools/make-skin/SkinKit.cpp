/*
 * Supplies the fonts, metal gradients, bezels, lettering and noise that the skin's painting code
 * builds on. The functions keep no state between calls. Those that take a painter save it first
 * and restore it at the end, so a caller's pen, brush, font and hints survive. Gradients are given
 * in the same coordinates as the shape they fill, so callers pass the shape's own ends.
 */
#include "SkinKit.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

QFont SkinKit::font(const QString &family, qreal pixelSize, int weight, bool italic)
{
    QFont f(family);
    // QFont takes whole pixel sizes, so 12.4 becomes 12. The size must round to at least 1, as Qt
    // rejects zero and below.
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

bool SkinKit::hasFamily(const QFont &font)
{
    // QFontInfo describes the font that Qt actually matched, while family() returns the name asked
    // for. The two differ when a substitute was chosen.
    return QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) == 0;
}

QLinearGradient SkinKit::gold(QPointF from, QPointF to)
{
    // The stops are fractions of the distance: from y 3 to 41, the dark core at 0.55 falls near y
    // 24. Outside the two points the end colours simply continue.
    QLinearGradient g(from, to);
    g.setColorAt(0.00, QColor(0xfb, 0xeb, 0xb4));
    g.setColorAt(0.30, QColor(0xe2, 0xbb, 0x66));
    g.setColorAt(0.55, QColor(0x9a, 0x6a, 0x2a));
    g.setColorAt(0.78, QColor(0xd8, 0xb0, 0x5c));
    g.setColorAt(1.00, QColor(0x6e, 0x48, 0x1c));
    return g;
}

QLinearGradient SkinKit::bronze(QPointF from, QPointF to)
{
    QLinearGradient g(from, to);
    g.setColorAt(0.00, QColor(0xa8, 0x7a, 0x3e));
    g.setColorAt(0.45, QColor(0x5c, 0x3c, 0x1a));
    g.setColorAt(1.00, QColor(0x2e, 0x1d, 0x0c));
    return g;
}

void SkinKit::drawBezel(QPainter &p, const QRectF &outer, qreal radius, qreal band)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath ring;
    ring.addRoundedRect(outer, radius, radius);
    const QRectF inner = outer.adjusted(band, band, -band, -band);
    QPainterPath hole;
    // Taking the band off the radius keeps the corners concentric and the ring evenly thick:
    // radius 4 with band 3 gives 1. The clamp covers bands wider than the radius.
    hole.addRoundedRect(inner, std::max<qreal>(0, radius - band),
                        std::max<qreal>(0, radius - band));
    ring = ring.subtracted(hole);
    p.fillPath(ring, gold(outer.topLeft(), outer.bottomLeft()));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x1a, 0x0f, 0x05), 1));
    p.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(QPen(QColor(0x2a, 0x19, 0x08, 200), 1));
    // Grown by half a pixel, so the line lies on the band and the area inside it is left untouched
    // for the caller to fill.
    p.drawRoundedRect(inner.adjusted(-0.5, -0.5, 0.5, 0.5), std::max<qreal>(0, radius - band),
                      std::max<qreal>(0, radius - band));
    p.setPen(QPen(QColor(0xff, 0xf2, 0xc8, 110), 1));
    p.drawLine(QPointF(outer.left() + radius, outer.top() + 1.5),
               QPointF(outer.right() - radius, outer.top() + 1.5));
    p.restore();
}

void SkinKit::drawGoldText(QPainter &p, const QFont &font, QPointF baseline, const QString &text)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addText(baseline, font, text);
    const QRectF box = path.boundingRect();

    p.fillPath(path.translated(1.2, 1.6), QColor(0, 0, 0, 170));
    p.strokePath(path,
                 QPen(QColor(0x1c, 0x10, 0x04), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Filled last, to cover the inner half of the 2.2 wide stroke; about 1.1 remains as the
    // outline. The gradient spans the glyphs' own box, so they get its full range.
    p.fillPath(path, gold(box.topLeft(), box.bottomLeft()));
    p.restore();
}

void SkinKit::drawEngravedText(QPainter &p, const QFont &font, QPointF baseline,
                               const QString &text, const QColor &ink, const QColor &edge)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font);
    p.setPen(edge);
    p.drawText(baseline + QPointF(0, 1), text);
    p.setPen(ink);
    p.drawText(baseline, text);
    p.restore();
}

void SkinKit::addGrain(QImage &image, const QRect &area, int amplitude, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    // Works in raw image pixels, whatever the device pixel ratio, so an image at scale 2 needs a
    // doubled area. An area outside the image leaves nothing to loop over.
    const QRect r = area.intersected(image.rect());
    const int span = 2 * amplitude + 1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // Amplitude 3 gives a span of 7, so the remainder 0 to 6 becomes -3 to 3. Each pixel
            // takes one number, row by row, so changing the clipped area's width shifts the
            // pattern. The amplitude must not be negative, and the image needs 32 bit pixels with
            // colours not premultiplied by alpha.
            const int d = static_cast<int>(rng() % static_cast<std::uint32_t>(span)) - amplitude;
            const QRgb c = line[x];
            line[x] = qRgba(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                            std::clamp(qBlue(c) + d, 0, 255), qAlpha(c));
        }
    }
}
