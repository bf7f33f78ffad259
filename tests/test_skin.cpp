// The skin on a 200 % screen, and the window's text with and without the desktop's fonts.
//
// This process runs at QT_SCALE_FACTOR=2. The font cases need processes of their own (fontconfig
// reads its configuration once), so the test starts itself again at scale 1 with
// SORAVELLER_TEST_RENDER set: such a child only draws the window into that file and ends.
#include "support/TempFolder.h"
#include "support/WindowRig.h"
#include "window/Skin.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

namespace {

constexpr char RenderVariable[] = "SORAVELLER_TEST_RENDER"; // child: the picture file to write
constexpr char BundledVariable[] = "SORAVELLER_TEST_BUNDLED_FONTS"; // child: "1" loads them

// Pictures are compared in device pixels, whatever ratio they carry, and premultiplied, as a
// pixmap holds them: taking a pixmap's half-transparent pixels back to straight alpha rounds by
// one on some processors and not others.
QImage devicePixels(QImage image)
{
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage resourceImage(const char *name)
{
    return devicePixels(QImage(QString::fromLatin1(name)));
}

// The child's whole work: the window at start, as main() sets it up, drawn into a file.
int renderWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qgetenv(BundledVariable) == "1" && !Skin::loadFonts().ok())
        return 2;
    WindowRig rig;
    return rig.window.grab().toImage().save(qEnvironmentVariable(RenderVariable)) ? 0 : 3;
}

} // namespace

class TestSkin : public QObject
{
    Q_OBJECT

public:
    // The desktop's fontconfig: as installed; knowing no font and no rule at all; or the
    // installed fonts with the other choices a desktop offers (full hinting, colour subpixels).
    enum class Desktop { Stock, NoFonts, OtherSettings };
    enum class Bundled { Loaded, NotLoaded };
    enum class Expect { Same, Different };
    Q_ENUM(Desktop)
    Q_ENUM(Bundled)
    Q_ENUM(Expect)

private:
    // The usual case, drawn once.
    const QImage &usual()
    {
        if (m_usual.isNull())
            m_usual = renderedAtScale1(Desktop::Stock, Bundled::Loaded);
        return m_usual;
    }

    // The window drawn at scale 1 by a child process; a null image when the child failed.
    QImage renderedAtScale1(Desktop desktop, Bundled bundled)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        env.insert(QLatin1String(RenderVariable), m_scratch.filePath(QStringLiteral("window.png")));
        env.insert(QLatin1String(BundledVariable),
                   bundled == Bundled::Loaded ? QStringLiteral("1") : QStringLiteral("0"));
        if (desktop != Desktop::Stock) {
            const QByteArray cache = "<cachedir>" +
                                     m_scratch.filePath(QStringLiteral("cache")).toUtf8() +
                                     "</cachedir>\n";
            const QByteArray rules =
                desktop == Desktop::NoFonts
                    ? QByteArray() // no folder, so no font
                    : "<include>/etc/fonts/fonts.conf</include>\n<match target=\"font\">\n"
                      "<edit name=\"hintstyle\" mode=\"assign\"><const>hintfull</const></edit>\n"
                      "<edit name=\"rgba\" mode=\"assign\"><const>rgb</const></edit>\n</match>\n";
            m_scratch.write(QStringLiteral("fonts.conf"),
                            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                            "<fontconfig>\n" +
                                cache + rules + "</fontconfig>\n");
            env.insert(QStringLiteral("FONTCONFIG_FILE"),
                       m_scratch.filePath(QStringLiteral("fonts.conf")));
        }
        QFile::remove(m_scratch.filePath(QStringLiteral("window.png")));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return {};
        return QImage(m_scratch.filePath(QStringLiteral("window.png")))
            .convertToFormat(QImage::Format_ARGB32);
    }

    TempFolder m_scratch;
    QImage m_usual;

private slots:
    // The background is the 2x picture, not the 1x one enlarged, and the layout keeps its pixels.
    // Each point lies in a detail the 1x picture cannot hold (letters, edges, grain), where the
    // enlarged 1x picture shows other colours.
    void backgroundAtScale2_data()
    {
        QTest::addColumn<QPoint>("at"); // in layout pixels
        QTest::newRow("title letter") << QPoint(175, 18);
        QTest::newRow("subtitle") << QPoint(214, 33);
        QTest::newRow("moon") << QPoint(33, 24);
        QTest::newRow("castle") << QPoint(262, 212);
        QTest::newRow("check button label") << QPoint(330, 242);
        QTest::newRow("frame") << QPoint(5, 140);
    }
    void backgroundAtScale2()
    {
        QFETCH(QPoint, at);
        WindowRig rig;
        QCOMPARE(rig.window.size(), QSize(448, 281));
        const QImage shot = devicePixels(rig.window.grab().toImage());
        QCOMPARE(shot.size(), QSize(896, 562));
        const QImage sharp = resourceImage(":/skin/background@2x.jpg");
        // Enlarged as the window would draw the 1x picture on this screen: pixel by pixel.
        const QImage enlarged =
            resourceImage(":/skin/background.jpg")
                .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        bool unlikeEnlarged = false;
        for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
            const QPoint device = at * 2 + d;
            QCOMPARE(shot.pixelColor(device), sharp.pixelColor(device));
            unlikeEnlarged = unlikeEnlarged || enlarged.pixel(device) != sharp.pixel(device);
        }
        QVERIFY2(unlikeEnlarged, "the point cannot tell the two pictures apart");
    }

    void iconAndPointerAtScale2()
    {
        WindowRig rig;
        const QPixmap icon = rig.window.windowIcon().pixmap(QSize(32, 32), 2.0);
        QCOMPARE(devicePixels(icon.toImage()), resourceImage(":/skin/icon@2x.png"));
        const QCursor pointer = rig.control("Image1")->cursor();
        QCOMPARE(pointer.pixmap().devicePixelRatio(), 2.0);
        QCOMPARE(devicePixels(pointer.pixmap().toImage()), resourceImage(":/skin/pointer@2x.png"));
        // In layout pixels here; on X11, where Qt passes it on unscaled, in the picture's pixels.
        QCOMPARE(pointer.hotSpot(), QPoint(2, 2));
    }

    // The window's text at scale 1 against the usual case: this desktop's DejaVu Sans with the
    // bundled faces loaded beside it.
    void textWithAndWithoutSystemFonts_data()
    {
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<Bundled>("bundled");
        QTest::addColumn<Expect>("expect");
        QTest::newRow("no fonts installed, bundled faces")
            << Desktop::NoFonts << Bundled::Loaded << Expect::Same;
        QTest::newRow("other font settings, bundled faces")
            << Desktop::OtherSettings << Bundled::Loaded << Expect::Same;
        QTest::newRow("stock desktop, before bundling")
            << Desktop::Stock << Bundled::NotLoaded << Expect::Same;
        QTest::newRow("no fonts at all")
            << Desktop::NoFonts << Bundled::NotLoaded << Expect::Different;
    }
    void textWithAndWithoutSystemFonts()
    {
        QFETCH(Desktop, desktop);
        QFETCH(Bundled, bundled);
        QFETCH(Expect, expect);
        QVERIFY(!usual().isNull());
        QCOMPARE(usual().size(), QSize(448, 281));
        const QImage other = renderedAtScale1(desktop, bundled);
        QVERIFY(!other.isNull());
        if (expect == Expect::Same)
            QCOMPARE(other, usual());
        else
            QVERIFY(other != usual());
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(RenderVariable))
        return renderWindow(argc, argv);
    // Set before the application exists: Qt reads it once, at start.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestSkin test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_skin.moc"
