// Draws the updater's skin (background picture, window icon, pointer) into resources/, each at
// 1x and, as name@2x, at 2x for screens scaled to 200 %, and the icon as the Windows
// executables carry it (soraveller.ico, at the sizes Windows uses). Regenerate:
//   cmake --build <build> --target make-skin && <build>/tools/make-skin/make-skin resources
// from the source root; needs fonts-dejavu-core. Same output every run, so commit what it writes.

#include "IconFile.h"
#include "SkinBackground.h"
#include "SkinEmblems.h"
#include "SkinKit.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool writeImage(const QImage &image, const QString &path, const char *format, int quality)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    // The window's picture has to be a baseline JPEG; this is the writer's default, but the
    // requirement is ours, so it is stated here rather than left to a default.
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    if (!writer.write(image)) {
        err() << "cannot write " << path << ": " << writer.errorString() << Qt::endl;
        return false;
    }
    return true;
}

bool writeText(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        err() << "cannot write " << path << ": " << file.errorString() << Qt::endl;
        return false;
    }
    return true;
}

bool fontsPresent()
{
    for (const QString &family : {SkinKit::Serif, SkinKit::Sans}) {
        if (!SkinKit::hasFamily(SkinKit::font(family, 12))) {
            err() << "font family \"" << family << "\" is missing (Debian: fonts-dejavu-core)"
                  << Qt::endl;
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // No display is needed to paint into images.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        err() << "usage: make-skin <output folder>" << Qt::endl;
        return 2;
    }
    const QDir out(args.at(1));
    if (!QDir().mkpath(out.path())) {
        err() << "cannot create " << out.path() << Qt::endl;
        return 1;
    }
    if (!fontsPresent())
        return 1;

    const QPoint hot = SkinEmblems::pointerHotSpot();
    const QByteArray hotSpot =
        QByteArray::number(hot.x()) + ' ' + QByteArray::number(hot.y()) + '\n';
    const QByteArray qrc = QByteArrayLiteral("<!DOCTYPE RCC>\n"
                                             "<RCC version=\"1.0\">\n"
                                             "  <qresource prefix=\"/skin\">\n"
                                             "    <file>background.jpg</file>\n"
                                             "    <file>background@2x.jpg</file>\n"
                                             "    <file>icon.png</file>\n"
                                             "    <file>icon@2x.png</file>\n"
                                             "    <file>pointer.png</file>\n"
                                             "    <file>pointer@2x.png</file>\n"
                                             "    <file>pointer.hotspot</file>\n"
                                             "  </qresource>\n"
                                             "</RCC>\n");

    bool ok = true;
    for (const int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        const auto path = [&](const char *base, const char *extension) {
            return out.filePath(QLatin1String(base) + suffix + QLatin1Char('.') +
                                QLatin1String(extension));
        };
        ok = ok &&
             writeImage(SkinBackground::paint(scale), path("background", "jpg"), "jpeg", 92) &&
             writeImage(SkinEmblems::icon(scale), path("icon", "png"), "png", -1) &&
             writeImage(SkinEmblems::pointer(scale), path("pointer", "png"), "png", -1);
    }
    QList<QImage> icons;
    for (const int pixels : IconFile::windowsSizes())
        icons.append(SkinEmblems::iconOfSize(pixels).convertToFormat(QImage::Format_ARGB32));
    const QByteArray ico = IconFile::fromImages(icons);
    ok = ok && !ico.isEmpty() && writeText(out.filePath(QStringLiteral("soraveller.ico")), ico);
    // The hot spot is in layout pixels, so one file serves both pointers.
    ok = ok && writeText(out.filePath(QStringLiteral("pointer.hotspot")), hotSpot) &&
         writeText(out.filePath(QStringLiteral("soraveller.qrc")), qrc);
    return ok ? 0 : 1;
}
