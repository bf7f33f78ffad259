#include "window/Skin.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <memory>

// The pictures and fonts live in a static library: their registration must be pulled in by hand.
static void registerSkinResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(soraveller);
        Q_INIT_RESOURCE(fonts);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

// 2 on a screen scaled above 1: there the 2x pictures, shrunk where the factor lies between
// (1.5), stay sharper than the 1x ones enlarged.
int pictureScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1.0 ? 2 : 1;
}

// The picture `base`.`suffix` drawn at `scale`, marked with that device pixel ratio. The ratio is
// set here rather than left to Qt's reading of "@2x" in the name, which an environment variable
// can turn off.
QPixmap picture(const char *base, const char *suffix, int scale)
{
    registerSkinResources();
    const QString name = QStringLiteral(":/skin/") + QLatin1String(base) +
                         (scale == 2 ? QStringLiteral("@2x.") : QStringLiteral(".")) +
                         QLatin1String(suffix);
    QPixmap pixmap(name);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

} // namespace

namespace Skin {

QPixmap background()
{
    return picture("background", "jpg", pictureScale());
}

QIcon windowIcon()
{
    QIcon icon;
    icon.addPixmap(picture("icon", "png", 1));
    icon.addPixmap(picture("icon", "png", 2));
    return icon;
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
    // The hot spot file is in layout pixels. Qt's X11 platform gives the hot spot to the X server
    // as it is, in the picture's own pixels; the other platforms scale it themselves.
    const int scale = pictureScale();
    const int hotSpotScale = QGuiApplication::platformName() == QLatin1String("xcb") ? scale : 1;
    return QCursor(picture("pointer", "png", scale), x * hotSpotScale, y * hotSpotScale);
}

Outcome loadFonts()
{
    registerSkinResources();
    for (const QString &file : {QStringLiteral(":/fonts/DejaVuSans.ttf"),
                                QStringLiteral(":/fonts/DejaVuSans-Bold.ttf")}) {
        if (QFontDatabase::addApplicationFont(file) < 0)
            return Outcome::failure(ErrorKind::Config,
                                    QStringLiteral("No se pudo cargar la fuente %1").arg(file));
    }
    return Outcome::success();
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
    // Glyphs rendered the same way on every desktop: light hinting and grey antialiasing, what a
    // stock Debian desktop chooses, named here so that another desktop's font settings (full
    // hinting, colour subpixels) do not change the pixels. Qt has no way to insist on
    // antialiasing where a desktop turns it off.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    font.setStyleStrategy(
        QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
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
