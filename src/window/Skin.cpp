#include "window/Skin.h"

#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <memory>

// The pictures live in a static library: their registration must be pulled in by hand.
static void registerSkinResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(soraveller);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace Skin {

QPixmap background()
{
    registerSkinResources();
    return QPixmap(QStringLiteral(":/skin/background.jpg"));
}

QIcon windowIcon()
{
    registerSkinResources();
    return QIcon(QStringLiteral(":/skin/icon.png"));
}

QCursor pointer()
{
    registerSkinResources();
    int x = 0;
    int y = 0;
    QFile hotspot(QStringLiteral(":/skin/pointer.hotspot"));
    if (hotspot.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = hotspot.readAll().simplified().split(' ');
        if (parts.size() == 2) {
            x = parts.at(0).toInt();
            y = parts.at(1).toInt();
        }
    }
    return QCursor(QPixmap(QStringLiteral(":/skin/pointer.png")), x, y);
}

QFont font(qreal points, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(int(std::lround(points * 96.0 / 72.0)));
    font.setBold(bold);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QColor systemColour(int index)
{
    static const QPalette palette = [] {
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        return fusion ? fusion->standardPalette() : QPalette();
    }();
    switch (index) {
    case 4: // menu background
        return palette.color(QPalette::Active, QPalette::Window);
    case 13: // background of selected items
        return palette.color(QPalette::Active, QPalette::Highlight);
    case 18: // text on buttons
        return palette.color(QPalette::Active, QPalette::ButtonText);
    default:
        return palette.color(QPalette::Active, QPalette::Window);
    }
}

QColor fixedColour(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

} // namespace Skin
