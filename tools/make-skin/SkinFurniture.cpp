#include "SkinFurniture.h"

#include "SkinKit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// A 12 pt label puts its baseline about 15 pixels below its top.
constexpr int LabelAscent = 15;
constexpr int WellMargin = 8;

// The largest condensed bold caption, at most `maxPixels` high, that fits `width`.
QFont captionFont(const QString &text, qreal width, int maxPixels)
{
    for (int px = maxPixels; px > 7; --px) {
        QFont f = SkinKit::font(SkinKit::Sans, px, QFont::Bold);
        f.setStretch(QFont::Condensed);
        if (QFontMetricsF(f).horizontalAdvance(text) <= width)
            return f;
    }
    QFont f = SkinKit::font(SkinKit::Sans, 8, QFont::Bold);
    f.setStretch(QFont::Condensed);
    return f;
}

void fillPlate(QPainter &p, const QRectF &r, const QColor &top, const QColor &bottom)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, top);
    g.setColorAt(1.0, bottom);
    p.fillRect(r, g);
    // An inner shadow along the top edge makes the plate sit below the bezel.
    QLinearGradient shade(r.topLeft(), r.topLeft() + QPointF(0, 5));
    shade.setColorAt(0.0, QColor(0, 0, 0, 110));
    shade.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(r.left(), r.top(), r.width(), 5), shade);
}

void dropShadow(QPainter &p, const QRectF &r, qreal radius)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 4; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 34));
        p.drawRoundedRect(r.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
    }
    p.restore();
}

} // namespace

void SkinFurniture::paint(QPainter &p)
{
    paintLogWell(p);
    paintPieceCountPlate(p);
    paintFileCountPlate(p);
    paintProgressGroove(p);
    paintCheckButton(p);
    paintCloseButton(p);
}

void SkinFurniture::paintLogWell(QPainter &p)
{
    // The well is black a little beyond the pane on every side. JPEG codes 8 x 8 blocks of
    // brightness and 16 x 16 blocks of colour; the pane's left and top edges fall on block
    // edges and the margin fills the blocks it shares on the right and below, so no gold from
    // the bezel rings into the pane and it decodes to pure black.
    const QRectF well = QRectF(LogPane).adjusted(-WellMargin, -WellMargin, WellMargin, WellMargin);
    const QRectF bezel = well.adjusted(-3, -3, 3, 3);
    dropShadow(p, bezel, 4);
    SkinKit::drawBezel(p, bezel, 4, 3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(well, Qt::black);
    p.restore();
}

void SkinFurniture::paintPieceCountPlate(QPainter &p)
{
    // Mid-dark parchment: the light grey counts and the black "/" both stand out on it.
    const QRectF bezel(PieceCountPlate);
    dropShadow(p, bezel, 3);
    SkinKit::drawBezel(p, bezel, 3, 2.5);
    const QRectF inside = bezel.adjusted(2.5, 2.5, -2.5, -2.5);
    fillPlate(p, inside, QColor(0x9a, 0x78, 0x4e), QColor(0x70, 0x53, 0x32));

    // A short caption at the far left: the piece count grows leftwards from its right edge and
    // reaches six digits on a large archive.
    const QString caption = QStringLiteral("KB");
    const QFont f = captionFont(caption, 30, 12);
    SkinKit::drawEngravedText(p, f, QPointF(inside.left() + 6, PieceCountsTop + LabelAscent),
                              caption, QColor(0x26, 0x16, 0x08), QColor(0xc8, 0xa8, 0x80, 150));
}

void SkinFurniture::paintFileCountPlate(QPainter &p)
{
    // Near-black obsidian: the red bold counts glow on it like embers.
    const QRectF bezel(298, FileCountsTop - 3, 142, 30);
    dropShadow(p, bezel, 3);
    SkinKit::drawBezel(p, bezel, 3, 2.5);
    const QRectF inside = bezel.adjusted(2.5, 2.5, -2.5, -2.5);
    fillPlate(p, inside, QColor(0x22, 0x17, 0x10), QColor(0x0e, 0x09, 0x06));

    const QString caption = QStringLiteral("Archivos:");
    const qreal right = FileCountsLeft - 5;
    const QFont f = captionFont(caption, right - inside.left() - 6, 12);
    const qreal w = QFontMetricsF(f).horizontalAdvance(caption);
    SkinKit::drawEngravedText(p, f, QPointF(right - w, FileCountsTop + LabelAscent), caption,
                              QColor(0xe6, 0xc7, 0x80), QColor(0, 0, 0, 200));
}

void SkinFurniture::paintProgressGroove(QPainter &p)
{
    const QRectF bezel = QRectF(ProgressTrack).adjusted(-5, -5, 5, 6);
    dropShadow(p, bezel, 5);
    SkinKit::drawBezel(p, bezel, 5, 3);
    const QRectF groove = bezel.adjusted(3, 3, -3, -3);
    QLinearGradient g(groove.topLeft(), groove.bottomLeft());
    g.setColorAt(0.0, QColor(0x02, 0x01, 0x01));
    g.setColorAt(0.6, QColor(0x0e, 0x09, 0x06));
    g.setColorAt(1.0, QColor(0x24, 0x18, 0x0f));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(groove, 2, 2);
    // Faint notches every eighth of the way, the way a launcher's bar is often scored.
    for (int i = 1; i < 8; ++i) {
        const qreal x = ProgressTrack.left() + ProgressTrack.width() * i / 8.0;
        p.fillRect(QRectF(x, groove.top() + 4, 1, groove.height() - 8),
                   QColor(0x6a, 0x50, 0x30, 45));
    }
}

void SkinFurniture::paintCheckButton(QPainter &p)
{
    const QRectF r = QRectF(CheckImage).adjusted(0.5, 0.5, -0.5, -0.5);
    dropShadow(p, r, 4);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0.0, QColor(0xc4, 0x3a, 0x2c));
    body.setColorAt(0.45, QColor(0x8a, 0x1a, 0x14));
    body.setColorAt(1.0, QColor(0x4a, 0x0a, 0x08));
    p.setBrush(body);
    p.setPen(QPen(SkinKit::gold(r.topLeft(), r.bottomLeft()), 1.6));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(QPen(QColor(0xff, 0xd8, 0xb0, 90), 1));
    p.drawLine(QPointF(r.left() + 5, r.top() + 2.5), QPointF(r.right() - 5, r.top() + 2.5));
    p.setPen(QPen(QColor(0x1c, 0x06, 0x02), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 5, 5);

    QFont f = SkinKit::font(SkinKit::Serif, 11, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    const QString label = QStringLiteral("ACTUALIZAR");
    QPainterPath path;
    path.addText(0, 0, f, label);
    const QRectF box = path.boundingRect();
    const QPointF at(r.center().x() - box.center().x(), r.center().y() - box.center().y());
    p.fillPath(path.translated(at + QPointF(0, 1)), QColor(0x20, 0x04, 0x02, 220));
    p.fillPath(path.translated(at), QColor(0xfb, 0xe6, 0xb0));
}

void SkinFurniture::paintCloseButton(QPainter &p)
{
    // A pale gem set into the frame's corner: the label's black "X" reads on it.
    const qreal gem = 9.5, ring = 12.5;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(CloseCentre + QPointF(0, 1.5), ring + 1, ring + 1);
    QRadialGradient metal(CloseCentre - QPointF(3, 4), ring * 1.4);
    metal.setColorAt(0.0, QColor(0xfb, 0xeb, 0xb4));
    metal.setColorAt(0.5, QColor(0xc8, 0x98, 0x48));
    metal.setColorAt(1.0, QColor(0x5e, 0x3c, 0x14));
    p.setBrush(metal);
    p.setPen(QPen(QColor(0x1a, 0x0f, 0x05), 1));
    p.drawEllipse(CloseCentre, ring, ring);

    QRadialGradient face(CloseCentre - QPointF(3, 3), gem * 1.6);
    face.setColorAt(0.0, QColor(0xff, 0xfb, 0xee));
    face.setColorAt(0.55, QColor(0xf2, 0xdd, 0xa8));
    face.setColorAt(1.0, QColor(0xc2, 0x98, 0x52));
    p.setBrush(face);
    p.setPen(QPen(QColor(0x4a, 0x2e, 0x10), 1));
    p.drawEllipse(CloseCentre, gem, gem);
}
