/*
 * Draws the skin's two small pictures, each on its own transparent square. The device pixel ratio
 * set on that square lets the drawing code keep to coordinates from 0 to 32 at any resolution.
 * Both icon entry points share one drawing, the whole-number scale being turned into a pixel count
 * first. Shapes are layered from shadow to metal to outline, so the order of the calls decides
 * what stays visible.
 */
#include "SkinEmblems.h"

#include "SkinKit.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// A new QImage holds undefined pixels, so the fill is what makes the background transparent. The
// ratio must be set before a QPainter opens on the image, because the painter takes its scaling
// from it.
QImage blank(qreal scale)
{
    const int pixels = qRound(SkinEmblems::Size * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage SkinEmblems::icon(int scale)
{
    return iconOfSize(Size * scale);
}

QImage SkinEmblems::iconOfSize(int pixels)
{
    // The ratio may be fractional: 48 pixels give 48 / 32 = 1.5, and blank() gets back to 48 from
    // 32 * 1.5.
    QImage image = blank(qreal(pixels) / Size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath shield;
    shield.moveTo(4, 3);
    shield.lineTo(28, 3);
    shield.lineTo(28, 15);
    shield.cubicTo(28, 23, 22, 27.5, 16, 30.5);
    shield.cubicTo(10, 27.5, 4, 23, 4, 15);
    shield.closeSubpath();

    p.fillPath(shield.translated(0.8, 0.8), QColor(0, 0, 0, 110));
    p.fillPath(shield, SkinKit::gold(QPointF(0, 3), QPointF(0, 31)));
    p.strokePath(shield, QPen(QColor(0x1a, 0x0f, 0x05), 1));

    // Inset by 2.5 at the top and the straight sides (6.5 against the shield's 4), so the gold
    // beneath stays visible as a rim.
    QPainterPath field;
    field.moveTo(6.5, 5.5);
    field.lineTo(25.5, 5.5);
    field.lineTo(25.5, 15);
    field.cubicTo(25.5, 21.5, 20.5, 25.2, 16, 27.6);
    field.cubicTo(11.5, 25.2, 6.5, 21.5, 6.5, 15);
    field.closeSubpath();
    QRadialGradient blue(QPointF(12, 9), 22);
    blue.setColorAt(0.0, QColor(0x3a, 0x62, 0xb8));
    blue.setColorAt(0.6, QColor(0x1a, 0x30, 0x6c));
    blue.setColorAt(1.0, QColor(0x0a, 0x14, 0x34));
    p.fillPath(field, blue);
    p.strokePath(field, QPen(QColor(0x2a, 0x18, 0x08, 200), 0.8));

    // The initial, drawn as shapes so it stays sharp at this size: a crossbar with serifs
    // and a stem that tapers into the shield's point.
    QPainterPath t;
    t.addRect(QRectF(9, 8, 14, 3.2));
    t.addRect(QRectF(8.5, 8, 1.8, 5.2));
    t.addRect(QRectF(21.7, 8, 1.8, 5.2));
    QPainterPath stem;
    stem.moveTo(14.2, 11);
    stem.lineTo(17.8, 11);
    stem.lineTo(17.4, 22);
    stem.lineTo(19.2, 23.4);
    stem.lineTo(12.8, 23.4);
    stem.lineTo(14.6, 22);
    stem.closeSubpath();
    // The stem starts at y 11, just above the crossbar's lower edge at 11.2. The overlap lets the
    // two merge into one area, so the outline stroked below does not cut across the joint.
    t = t.united(stem);
    p.fillPath(t.translated(0.7, 0.9), QColor(0, 0, 0, 150));
    p.fillPath(t, SkinKit::gold(QPointF(0, 8), QPointF(0, 24)));
    p.strokePath(t, QPen(QColor(0x3a, 0x22, 0x08, 170), 0.6));

    // A glint on the rim's upper left.
    p.setPen(QPen(QColor(0xff, 0xff, 0xf0, 160), 1));
    p.drawLine(QPointF(5.5, 4.5), QPointF(11, 4.5));
    return image;
}

QImage SkinEmblems::pointer(int scale)
{
    QImage image = blank(scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    // The point of the arrow lies in the middle of the hot spot pixel.
    const QPointF tip = QPointF(pointerHotSpot()) + QPointF(0.5, 0.5);
    // Each point is relative to the tip at (2.5, 2.5), so moving the hot spot moves the whole
    // drawing. The lowest point lies at y 29.5 and its shadow at 31, which leaves little room in
    // the 32 pixel square.
    QPainterPath arrow;
    arrow.moveTo(tip);
    arrow.lineTo(tip + QPointF(0, 23));
    arrow.lineTo(tip + QPointF(5.5, 18));
    arrow.lineTo(tip + QPointF(9.5, 27));
    arrow.lineTo(tip + QPointF(13.5, 25.2));
    arrow.lineTo(tip + QPointF(9.6, 16.4));
    arrow.lineTo(tip + QPointF(17, 16.4));
    arrow.closeSubpath();

    p.fillPath(arrow.translated(1.5, 1.5), QColor(0, 0, 0, 90));
    QLinearGradient metal(tip, tip + QPointF(14, 24));
    metal.setColorAt(0.0, QColor(0xff, 0xf4, 0xcc));
    metal.setColorAt(0.35, QColor(0xe6, 0xbe, 0x68));
    metal.setColorAt(0.7, QColor(0xa8, 0x74, 0x2c));
    metal.setColorAt(1.0, QColor(0xd8, 0xae, 0x5a));
    p.fillPath(arrow, metal);
    p.strokePath(arrow,
                 QPen(QColor(0x1a, 0x0f, 0x05), 1.1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));

    // A ruby set in the arrow's body.
    const QPointF gem = tip + QPointF(4.6, 12.2);
    QRadialGradient ruby(gem - QPointF(1, 1), 3.6);
    ruby.setColorAt(0.0, QColor(0xff, 0xb0, 0xa8));
    ruby.setColorAt(0.4, QColor(0xd8, 0x20, 0x24));
    ruby.setColorAt(1.0, QColor(0x58, 0x04, 0x08));
    p.setBrush(ruby);
    p.setPen(QPen(QColor(0x2a, 0x10, 0x04), 0.7));
    p.drawEllipse(gem, 2.6, 2.6);
    return image;
}
