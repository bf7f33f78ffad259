/*
 * Paints the border, the corner ornaments and the title banner onto the caller's painter, at fixed
 * places in a 448 x 281 layout. The three steps share that painter and do not restore its pen and
 * brush, so each step has to set what it needs and the caller gets the painter back changed. No
 * render hints are set here: the frame, the brackets and the banner are drawn with the caller's
 * antialiasing setting, while the two SkinKit text helpers switch it on for themselves and restore
 * the state afterwards.
 */
#include "SkinFrame.h"

#include "SkinKit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <utility>

namespace {

constexpr int Width = SkinKit::Width;
constexpr int Height = SkinKit::Height;

} // namespace

void SkinFrame::paint(QPainter &p)
{
    paintFrame(p);
    paintCorners(p);
    paintTitle(p);
}

void SkinFrame::paintFrame(QPainter &p)
{
    const QRectF outer(0, 0, Width, Height);
    QPainterPath band;
    band.addRect(outer);
    band.addRect(outer.adjusted(7, 7, -7, -7));
    // With the odd-even rule the inner rectangle cuts a hole, leaving a band 7 pixels wide. Under
    // the winding rule both rectangles would count as inside and the bronze would cover the whole
    // picture.
    band.setFillRule(Qt::OddEvenFill);
    p.fillPath(band, SkinKit::bronze(QPointF(0, 0), QPointF(Width, Height)));

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(SkinKit::gold(QPointF(0, 0), QPointF(0, Height)), 2));
    // A pen straddles its path: 2 wide and inset by 3, this line covers the pixels from 2 to 4
    // inside the edge.
    p.drawRect(outer.adjusted(3, 3, -3, -3));
    p.setPen(QPen(QColor(0x0c, 0x07, 0x02), 1));
    // The half pixel insets put each 1 pixel line on a whole pixel row instead of smearing it over
    // two. These two dark lines take the outermost and innermost pixel of the band; the pale one
    // after them lies just inside the band, from 7 to 8.
    p.drawRect(outer.adjusted(0.5, 0.5, -0.5, -0.5));
    p.drawRect(outer.adjusted(6.5, 6.5, -6.5, -6.5));
    p.setPen(QPen(QColor(0xf5, 0xdc, 0x9a, 60), 1));
    p.drawRect(outer.adjusted(7.5, 7.5, -7.5, -7.5));

    // Rivets at three corners; the close button takes the fourth.
    const QPointF rivets[] = {{3.5, 3.5}, {3.5, Height - 3.5}, {Width - 3.5, Height - 3.5}};
    for (const QPointF &c : rivets) {
        QRadialGradient g(c - QPointF(1, 1), 4);
        g.setColorAt(0.0, QColor(0xff, 0xf0, 0xc0));
        g.setColorAt(1.0, QColor(0x7a, 0x52, 0x20));
        p.setPen(QPen(QColor(0x1c, 0x10, 0x04), 0.8));
        p.setBrush(g);
        p.drawEllipse(c, 3.2, 3.2);
    }
}

void SkinFrame::paintTitle(QPainter &p)
{
    // A pointed banner across the top, clear of the log well below it and the close button.
    const qreal top = 3, bottom = 41, mid = (top + bottom) / 2, left = 118, right = 330;
    // The plate is centred on (118 + 330) / 2 = 224, half the window's width. Its points reach 14
    // further out, to x 104 and 344.
    QPainterPath plate;
    plate.moveTo(left, top);
    plate.lineTo(right, top);
    plate.lineTo(right + 14, mid);
    plate.lineTo(right, bottom);
    plate.lineTo(left, bottom);
    plate.lineTo(left - 14, mid);
    plate.closeSubpath();

    p.fillPath(plate.translated(0, 2), QColor(0, 0, 0, 120));
    QLinearGradient fill(0, top, 0, bottom);
    fill.setColorAt(0.0, QColor(0x3a, 0x14, 0x12));
    fill.setColorAt(0.5, QColor(0x24, 0x0b, 0x0a));
    fill.setColorAt(1.0, QColor(0x14, 0x06, 0x06));
    p.fillPath(plate, fill);
    p.strokePath(plate, QPen(SkinKit::gold(QPointF(0, top), QPointF(0, bottom)), 2.4));
    QPainterPath inner;
    inner.addPolygon(QPolygonF({QPointF(left + 2, top + 3.5), QPointF(right - 2, top + 3.5),
                                QPointF(right + 9.5, mid), QPointF(right - 2, bottom - 3.5),
                                QPointF(left + 2, bottom - 3.5), QPointF(left - 9.5, mid)}));
    inner.closeSubpath();
    p.strokePath(inner, QPen(QColor(0xd8, 0xb0, 0x5c, 110), 0.8));

    // Thin gilded rules lead from the frame to the banner's points.
    for (const auto &[from, to] : {std::pair<qreal, qreal>{62, left - 18},
                                   std::pair<qreal, qreal>{right + 18, Width - 62}}) {
        QLinearGradient rule(from, 0, to, 0);
        // The left rule runs from x 62 to 100 and the right one from 348 to 386. Swapping the
        // stops makes both fade out towards the frame and reach full strength at the banner, where
        // the diamond sits: at `to` on the left, at `from` on the right.
        const bool leftSide = from < left;
        rule.setColorAt(leftSide ? 0.0 : 1.0, QColor(0xe2, 0xbb, 0x66, 0));
        rule.setColorAt(leftSide ? 1.0 : 0.0, QColor(0xe2, 0xbb, 0x66, 230));
        p.fillRect(QRectF(from, mid - 0.6, to - from, 1.2), rule);
        const qreal tip = leftSide ? to : from;
        QPainterPath diamond;
        diamond.addPolygon(QPolygonF({QPointF(tip - 3.5, mid), QPointF(tip, mid - 3.5),
                                      QPointF(tip + 3.5, mid), QPointF(tip, mid + 3.5)}));
        diamond.closeSubpath();
        p.fillPath(diamond, SkinKit::gold(QPointF(0, mid - 3.5), QPointF(0, mid + 3.5)));
    }

    QFont title = SkinKit::font(SkinKit::Serif, 21, QFont::Bold);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 3.5);
    const QString name = QStringLiteral("TORVESSA");
    QPainterPath measure;
    measure.addText(0, 0, title, name);
    // Measured on the glyph outlines, because a font metrics advance would also count the 3.5 of
    // letter spacing after the last letter and push the name to the left.
    const qreal titleWidth = measure.boundingRect().width();
    SkinKit::drawGoldText(p, title, QPointF((left + right) / 2 - titleWidth / 2, 26.5), name);

    const QFont sub = SkinKit::font(SkinKit::Serif, 9, QFont::Normal, true);
    const QString tag = QStringLiteral("Soraveller");
    const qreal tagWidth = QFontMetricsF(sub).horizontalAdvance(tag);
    const qreal tagLeft = (left + right) / 2 - tagWidth / 2;
    SkinKit::drawEngravedText(p, sub, QPointF(tagLeft, 36), tag, QColor(0xe8, 0xd2, 0x9c),
                              QColor(0, 0, 0, 160));
    // Dashes 28 long on both sides of the tag, each 6 away from it. They follow the measured
    // width, so a different tag keeps them in place.
    p.fillRect(QRectF(tagLeft - 34, 33, 28, 0.8), QColor(0xd8, 0xb0, 0x5c, 150));
    p.fillRect(QRectF(tagLeft + tagWidth + 6, 33, 28, 0.8), QColor(0xd8, 0xb0, 0x5c, 150));
}

void SkinFrame::paintCorners(QPainter &p)
{
    // Gilded brackets inside each corner; the close button covers most of the top right one.
    const qreal in = 10.5, arm = 22;
    for (int corner = 0; corner < 4; ++corner) {
        // Bit 0 selects the right side and bit 1 the bottom, so 0 is top left and 3 is bottom
        // right. The signs sx and sy point into the window, which lets one set of offsets serve
        // all four corners: for corner 3, o is (437.5, 270.5) and both arms run back by 22.
        const bool right = corner & 1, bottom = corner & 2;
        const qreal sx = right ? -1 : 1, sy = bottom ? -1 : 1;
        const QPointF o(right ? Width - in : in, bottom ? Height - in : in);
        QPainterPath bracket;
        bracket.moveTo(o + QPointF(0, sy * arm));
        bracket.lineTo(o);
        bracket.lineTo(o + QPointF(sx * arm, 0));
        QPainterPath scroll;
        scroll.moveTo(o + QPointF(sx * 4, sy * 14));
        scroll.cubicTo(o + QPointF(sx * 4, sy * 6), o + QPointF(sx * 6, sy * 4),
                       o + QPointF(sx * 14, sy * 4));
        // drawPath() also fills with the current brush, and paintFrame() leaves the last rivet's
        // gradient set. Without this reset the open bracket and scroll would be filled as areas.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 140), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(bracket.translated(0.6, 0.8));
        // The gradient covers 10 pixels either side of the corner point and its end colours
        // continue beyond. Upright arms therefore end dark in the top corners, where they run
        // down, and bright in the bottom ones, where they run up.
        p.setPen(QPen(SkinKit::gold(QPointF(0, o.y() - 10), QPointF(0, o.y() + 10)), 1.4,
                      Qt::SolidLine, Qt::RoundCap));
        p.drawPath(bracket);
        p.setPen(QPen(QColor(0xd8, 0xb0, 0x5c, 170), 1, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(scroll);
        QPainterPath diamond;
        const QPointF d = o + QPointF(sx * 5.5, sy * 5.5);
        diamond.addPolygon(QPolygonF({d + QPointF(-2.2, 0), d + QPointF(0, -2.2),
                                      d + QPointF(2.2, 0), d + QPointF(0, 2.2)}));
        diamond.closeSubpath();
        p.fillPath(diamond, QColor(0xf0, 0xd4, 0x8a));
    }
}
