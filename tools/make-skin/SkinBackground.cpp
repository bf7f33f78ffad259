/*
 * Paints the night scene behind the skin: sky, mountains and castle from back to front, then the
 * vignette, frame and furniture over them. Two painters share the work, with a grain pass over the
 * whole image between them and one over the parchment after them. Scene positions are fixed
 * numbers in layout pixels, so parts that touch must be moved together. Random details come from
 * generators with fixed seeds, where an added or dropped draw changes every later one.
 */
#include "SkinBackground.h"

#include "SkinFrame.h"
#include "SkinFurniture.h"
#include "SkinKit.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

constexpr qreal Pi = 3.14159265358979323846;

// A mountain ridge from a few ridged sine waves with seeded phases: sharp peaks, soft valleys.
QPainterPath ridge(std::uint32_t seed, qreal base, qreal amplitude, qreal roughness)
{
    // The four phases are drawn first and the jitter then takes one draw per step, so another step
    // width alters the jitter but keeps the large shape.
    std::mt19937 rng(seed);
    const qreal freq[4] = {0.013, 0.031, 0.067, 0.151};
    const qreal weight[4] = {1.0, 0.55, 0.25, 0.10};
    qreal phase[4];
    for (qreal &ph : phase)
        ph = SkinKit::unit(rng) * 2 * Pi;

    QPainterPath path;
    path.moveTo(0, SkinKit::Height);
    // Runs past both sides so that the ridge line spans the full width.
    for (int x = -2; x <= SkinKit::Width + 2; x += 2) {
        qreal h = 0;
        // Each wave peaks at 1 where its sine crosses zero, which makes the sharp point. The
        // weights add up to 1.9.
        for (int i = 0; i < 4; ++i)
            h += weight[i] * (1.0 - std::abs(std::sin(x * freq[i] + phase[i])));
        const qreal jitter = (SkinKit::unit(rng) - 0.5) * roughness;
        // Dividing by 1.9 brings h into 0 to 1, so before jitter the ridge stays between base and
        // base - amplitude; y grows downwards. For base 170 and amplitude 95 that is 170 up to 75.
        path.lineTo(x, base - amplitude * h / 1.9 + jitter);
    }
    path.lineTo(SkinKit::Width, SkinKit::Height);
    path.closeSubpath();
    return path;
}

} // namespace

QImage SkinBackground::paint(int scale)
{
    // The scale must be at least 1, as 0 would give a null image.
    QImage image(SkinKit::Width * scale, SkinKit::Height * scale, QImage::Format_RGB32);
    // The painters below then work in layout pixels; only the grain works in device pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    {
        // The block ends this painter before the grain changes the pixels and before the second
        // painter opens on the same image.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        paintSky(p);
        paintMountains(p);
        paintCastle(p);
    }
    // Grain before the furniture: the metal and plates stay clean, the scene loses its banding.
    SkinKit::addGrain(image, image.rect(), 3, 0x70525645u);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        paintVignette(p);
        SkinFrame::paint(p);
        SkinFurniture::paint(p);
    }
    // The parchment gets a coarser grain of its own; the well and the metal stay smooth.
    const QRect plate = SkinFurniture::PieceCountPlate.adjusted(3, 3, -3, -3);
    // The plate is in layout pixels, so its corner and size are multiplied by hand to reach device
    // pixels.
    SkinKit::addGrain(image, QRect(plate.topLeft() * scale, plate.size() * scale), 5, 0x50617263u);
    // About 96 dots per inch per layout pixel, the density the layout is given in.
    image.setDotsPerMeterX(3780 * scale);
    // Scale 2 gives 7560 dots per metre, about 192 per inch, so the picture keeps its physical
    // size at every scale.
    image.setDotsPerMeterY(3780 * scale);
    return image;
}

void SkinBackground::paintSky(QPainter &p)
{
    QLinearGradient sky(0, 0, 0, SkinKit::Height);
    sky.setColorAt(0.0, QColor(0x07, 0x0b, 0x1f));
    sky.setColorAt(0.45, QColor(0x16, 0x24, 0x45));
    sky.setColorAt(0.68, QColor(0x3a, 0x3a, 0x5e));
    sky.setColorAt(0.82, QColor(0x6a, 0x48, 0x58));
    sky.setColorAt(1.0, QColor(0x8a, 0x5a, 0x48));
    p.fillRect(QRect(0, 0, SkinKit::Width, SkinKit::Height), sky);

    // The moon sits in the free corner left of the title.
    const QPointF moon(36, 27);
    // The last stop is fully transparent and holds beyond the radius, so filling the whole canvas
    // tints only a circle of 70 pixels around the moon.
    QRadialGradient halo(moon, 70);
    halo.setColorAt(0.0, QColor(0xd8, 0xe4, 0xff, 90));
    halo.setColorAt(0.25, QColor(0x9c, 0xb4, 0xe8, 40));
    halo.setColorAt(1.0, QColor(0x60, 0x80, 0xc0, 0));
    p.fillRect(QRect(0, 0, SkinKit::Width, SkinKit::Height), halo);

    std::mt19937 rng(0x53746172u);
    for (int i = 0; i < 160; ++i) {
        const QPointF at(SkinKit::unit(rng) * SkinKit::Width, SkinKit::unit(rng) * 200);
        const qreal glow = SkinKit::unit(rng);
        // Squaring keeps most stars faint: a glow of 0.5 gives 60 + 48 = 108, while a glow of 1
        // would give 255, the highest alpha allowed.
        const int alpha = 60 + static_cast<int>(glow * glow * 195);
        // Needed on every pass, since a bright star leaves the pen of its cross behind and the
        // next star would get an outline.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xee, 0xf0, 0xff, alpha));
        p.drawEllipse(at, 0.55 + glow * 0.5, 0.55 + glow * 0.5);
        if (glow > 0.93) {
            p.setPen(QPen(QColor(0xe8, 0xee, 0xff, 70), 0.8));
            p.drawLine(at - QPointF(3, 0), at + QPointF(3, 0));
            p.drawLine(at - QPointF(0, 3), at + QPointF(0, 3));
        }
    }

    QPainterPath crescent;
    crescent.addEllipse(moon, 9, 9);
    QPainterPath bite;
    bite.addEllipse(moon + QPointF(4.5, -2.5), 8, 8);
    // The bite is shifted up and to the right and reaches past the moon's rim, so the lit sickle
    // remains at the lower left.
    crescent = crescent.subtracted(bite);
    QRadialGradient disc(moon - QPointF(2, 2), 11);
    disc.setColorAt(0.0, QColor(0xff, 0xfb, 0xea));
    disc.setColorAt(1.0, QColor(0xd9, 0xd2, 0xb8));
    p.fillPath(crescent, disc);
}

void SkinBackground::paintMountains(QPainter &p)
{
    struct Layer
    {
        std::uint32_t seed;
        qreal base, amplitude, roughness;
        QColor top, bottom;
    };
    // Listed from far to near. Each ridge is filled down to the bottom edge, so a later layer
    // covers the foot of the earlier ones and the order matters.
    const Layer layers[] = {
        {0x4d6f756eu, 170, 95, 2.0, QColor(0x4a, 0x5a, 0x8a), QColor(0x4a, 0x40, 0x60)},
        {0x5261646fu, 215, 80, 2.5, QColor(0x26, 0x30, 0x52), QColor(0x26, 0x22, 0x38)},
        {0x4e656172u, 258, 50, 3.0, QColor(0x12, 0x14, 0x24), QColor(0x0a, 0x0a, 0x12)},
    };
    for (int i = 0; i < 3; ++i) {
        const Layer &l = layers[i];
        const QPainterPath path = ridge(l.seed, l.base, l.amplitude, l.roughness);
        // The gradient starts at the highest point the ridge can reach before jitter.
        QLinearGradient fill(0, l.base - l.amplitude, 0, SkinKit::Height);
        fill.setColorAt(0.0, l.top);
        fill.setColorAt(1.0, l.bottom);
        p.fillPath(path, fill);
        if (i < 2) {
            // Moonlight catches the far ridges.
            p.strokePath(path, QPen(QColor(0xb8, 0xc8, 0xf0, i == 0 ? 70 : 45), 1));
        }
        // A band of mist at the foot of each range gives the depth.
        QLinearGradient mist(0, l.base - 10, 0, l.base + 22);
        mist.setColorAt(0.0, QColor(0xa0, 0xb0, 0xd8, 0));
        mist.setColorAt(0.5, QColor(0xa0, 0xb0, 0xd8, i == 2 ? 10 : 34));
        mist.setColorAt(1.0, QColor(0xa0, 0xb0, 0xd8, 0));
        // For the first layer the band runs from y 160 to 192 and is densest at 176; fading out at
        // both ends leaves no hard edge.
        p.fillRect(QRectF(0, l.base - 10, SkinKit::Width, 32), mist);
    }
}

void SkinBackground::paintCastle(QPainter &p)
{
    // A keep on a hill in the gap between the count plates: the game's world, far away.
    const QColor stone(0x12, 0x15, 0x24);
    QPainterPath hill;
    hill.moveTo(214, 246);
    hill.cubicTo(236, 230, 250, 226, 262, 226);
    hill.cubicTo(276, 226, 290, 232, 310, 246);
    hill.closeSubpath();

    QPainterPath castle;
    castle.addRect(QRectF(251, 204, 20, 24)); // keep
    // The last merlon ends at 251 + 16.8 + 3 = 270.8, just inside the keep's right edge at 271.
    for (int i = 0; i < 4; ++i)
        castle.addRect(QRectF(251 + i * 5.6, 201, 3, 3.5)); // merlons
    castle.addRect(QRectF(240, 212, 9, 16));                // left tower
    castle.addRect(QRectF(273, 208, 10, 20));               // right tower
    castle.addRect(QRectF(246, 218, 32, 10));               // curtain wall
    QPainterPath roofs;
    roofs.addPolygon(
        QPolygonF({QPointF(238.5, 212.5), QPointF(244.5, 199), QPointF(250.5, 212.5)}));
    // addPolygon leaves its outline open; closing it gives the roof its bottom edge.
    roofs.closeSubpath();
    roofs.addPolygon(QPolygonF({QPointF(271.5, 208.5), QPointF(278, 192), QPointF(284.5, 208.5)}));
    roofs.closeSubpath();
    castle = castle.united(roofs).united(hill);

    p.fillPath(castle, stone);
    p.strokePath(castle, QPen(QColor(0x8a, 0x9c, 0xd0, 50), 0.8));

    // The pennant on the high tower.
    p.setPen(QPen(QColor(0x3a, 0x40, 0x60), 0.8));
    // The pole stands on the tip of the right roof at (278, 192), so moving that tower means
    // moving the pole and pennant as well.
    p.drawLine(QPointF(278, 192), QPointF(278, 185));
    // Stays in force for the windows below, which are drawn without outlines too.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xa8, 0x22, 0x1c));
    p.drawPolygon(QPolygonF({QPointF(278.4, 185), QPointF(284.5, 186.8), QPointF(278.4, 188.6)}));

    const QRectF windows[] = {{255.5, 209, 2, 3},
                              {264.5, 209, 2, 3},
                              {260, 216, 2, 3.5},
                              {243.5, 216, 1.6, 2.6},
                              {277, 213, 1.8, 3}};
    for (const QRectF &w : windows) {
        // The glow fades to nothing exactly at the circle's edge, and the pane is drawn after it
        // to stay bright.
        QRadialGradient glow(w.center(), 4.5);
        glow.setColorAt(0.0, QColor(0xff, 0xb0, 0x48, 70));
        glow.setColorAt(1.0, QColor(0xff, 0xb0, 0x48, 0));
        p.setBrush(glow);
        p.drawEllipse(w.center(), 4.5, 4.5);
        p.setBrush(QColor(0xff, 0xd0, 0x70));
        p.drawRect(w);
    }
}

void SkinBackground::paintVignette(QPainter &p)
{
    // Clear up to 0.6 * 290 = 174 pixels from the centre, then darker up to alpha 150 at 290,
    // which also holds for whatever lies farther out.
    QRadialGradient v(QPointF(SkinKit::Width / 2.0, SkinKit::Height / 2.0), 290);
    v.setColorAt(0.0, QColor(0, 0, 0, 0));
    v.setColorAt(0.6, QColor(0, 0, 0, 0));
    v.setColorAt(1.0, QColor(0, 0, 0, 150));
    p.fillRect(QRect(0, 0, SkinKit::Width, SkinKit::Height), v);
}
