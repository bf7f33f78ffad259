/*
 * Drives the updater's window and its log pane inside the test process, and checks places,
 * captions, colours and pointers as well as what clicks, closing and activation set off. A
 * WindowRig holds the window together with a server that logs requests, a record of the prompts
 * shown and a counter of program ends, so a case can act on the window and then read what came of
 * it. Cases that need focus, mouse input or painting show the window first; others read the
 * widgets unshown. The log pane is also tested alone, by replaying short lists of operations on
 * it.
 */
#include "support/WindowRig.h"
#include "window/LogPane.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QDir>
#include <QScrollBar>

namespace {

// QTest checks the type of every value streamed into a row against its column, so the literals
// have to become a real QStringList first.
QStringList ops(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *op : list)
        out << QString::fromUtf8(op);
    return out;
}

// A format with no foreground set reports black, so text that was never coloured fails here.
bool isBoldWhite(const QTextCharFormat &format)
{
    return format.fontWeight() == QFont::Bold && format.foreground().color() == QColor(Qt::white);
}

} // namespace

class TestSoravel : public QObject
{
    Q_OBJECT

private slots:
    void windowAtStart()
    {
        WindowRig rig;
        Soravel &w = rig.window;
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.size(), QSize(448, 281));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Both centres are rounded to whole pixels, hence the one pixel of slack.
        QVERIFY(qAbs(w.geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(w.geometry().center().y() - screen.center().y()) <= 1);
        QCOMPARE(w.caption(Caption::Archivos), QStringLiteral("0"));
        QCOMPARE(w.caption(Caption::Archivox), QStringLiteral("0"));
        QCOMPARE(w.caption(Caption::Vamos), QString());
        QCOMPARE(w.caption(Caption::TamanoTotal), QString());
        QCOMPARE(rig.control("Shape2")->width(), 9);
        // The fill does not start empty: it already takes 9 of the track's 208 pixels.
        QCOMPARE(w.fillWidth(), 9.0);
        QCOMPARE(w.trackWidth(), 208.0);
        QVERIFY(rig.control("Label1")->isHidden());
        QCOMPARE(rig.control<QLabel>("Label4")->text(), QStringLiteral("X"));
        // QApplication::focusWidget() names a widget only while a window of the application has
        // the focus, so the focus is read last, after the window is exposed.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(QApplication::focusWidget(), rig.control("Text1"));
    }

    // A slot ending in _data fills the table for its namesake, which then runs once per row.
    void controlRectangles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Text1") << "Text1" << QRect(40, 56, 369, 113);
        QTest::newRow("Image1") << "Image1" << QRect(304, 232, 100, 21);
        QTest::newRow("Label4") << "Label4" << QRect(408, 0, 41, 33);
        QTest::newRow("Shape1") << "Shape1" << QRect(56, 235, 208, 17);
        QTest::newRow("Shape2") << "Shape2" << QRect(56, 236, 9, 17);
        // Self-sizing labels keep the edge their alignment names; their size follows the caption.
        QTest::newRow("Label6") << "Label6" << QRect(120, 192, -1, -1);
        QTest::newRow("TamanoTotal") << "TamanoTotal" << QRect(128, 192, -1, -1);
        QTest::newRow("Label3") << "Label3" << QRect(392, 190, -1, -1);
        QTest::newRow("Label1") << "Label1" << QRect(144, 176, -1, -1);
    }
    void controlRectangles()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        WindowRig rig;
        QWidget *control = rig.control(name.toLatin1().constData());
        QVERIFY(control);
        QCOMPARE(control->pos(), rect.topLeft());
        // A width of -1 marks a self-sizing label, of which only the position is compared.
        if (rect.width() >= 0)
            QCOMPARE(control->size(), rect.size());
    }

    void labelsSizeToCaption()
    {
        WindowRig rig;
        QLabel *archivox = rig.control<QLabel>("Archivox");
        // Taken with the starting caption "0", so five digits have to come out wider.
        const int narrow = archivox->width();
        rig.window.setCaption(Caption::Archivox, QStringLiteral("12345"));
        QVERIFY(archivox->width() > narrow);
        QVERIFY(qAbs(archivox->geometry().center().x() - 380) <= 1); // centred where designed
        QCOMPARE(archivox->y(), 190);
        QLabel *vamos = rig.control<QLabel>("Vamos");
        rig.window.setCaption(Caption::Vamos, QStringLiteral("392"));
        QCOMPARE(vamos->geometry().right(), 112); // right-aligned: grows to the left
        // right() is x + width - 1. The last column used is 112 and Label6 starts at 120, which
        // leaves seven columns between them.
        QVERIFY(vamos->geometry().right() < rig.control("Label6")->x());
        QCOMPARE(archivox->font().bold(), true);
        QCOMPARE(archivox->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    }

    void firstLineIsBoldWhite()
    {
        WindowRig rig;
        QCOMPARE(rig.window.logText(), QStringLiteral("Iniciando programa"));
        QTextCursor cursor(rig.window.logPane()->document());
        // charFormat() describes the character before the cursor, so position 1 reads the first
        // letter.
        cursor.setPosition(1);
        QVERIFY(isBoldWhite(cursor.charFormat()));
    }

    void pointerOverClickAreasOnly()
    {
        WindowRig rig;
        QCOMPARE(rig.control("Image1")->cursor().shape(), Qt::BitmapCursor);
        QCOMPARE(rig.control("Label4")->cursor().shape(), Qt::BitmapCursor);
        QVERIFY(!rig.control("Image1")->cursor().pixmap().isNull());
        // A widget with no cursor of its own reports its parent's, so a picture set on the window
        // would spread to such children.
        QCOMPARE(rig.window.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(rig.control("Text1")->cursor().shape() != Qt::BitmapCursor);
    }

    void closeLabelAndCloseRequestEndTheProgram()
    {
        WindowRig rig;
        QVERIFY(rig.show());
        QTest::mouseClick(rig.control("Label4"), Qt::LeftButton);
        // The rig counts the call and the process goes on, so the same window can take the close
        // request next and bring the count to 2.
        QCOMPARE(rig.programEnd.calls, 1);
        rig.window.close(); // Alt+F4 or the task bar
        QCOMPARE(rig.programEnd.calls, 2);
        QVERIFY(rig.server.requests().isEmpty());
    }

    void checkImageRunsTheCheck()
    {
        WindowRig rig;
        // The served number equals the count of 0 the window starts with, so there is nothing to
        // download.
        rig.server.serve("/au/Num.txt", "0");
        QVERIFY(rig.show());
        // Showing the window can activate it and so run a check already. Both records are emptied
        // here to hold only what the click causes.
        rig.server.clearLog();
        rig.prompts.shown.clear();
        rig.clickCheck();
        QCOMPARE(rig.server.requestedPaths(), QList<QByteArray>{"/au/Num.txt"});
        QCOMPARE(rig.prompts.titles(), QStringList{QStringLiteral("No necesita actualizar")});
        QCOMPARE(rig.window.logText(),
                 QStringLiteral("+ Se han encontrado 0 actualizaciones para descargar."));
    }

    void firstActivationReadsCounterThenChecks()
    {
        WindowRig rig;
        // The line ending must not reach the caption, which is expected to be a bare 3.
        rig.writeCounter("3\r\n");
        rig.server.serve("/au/Num.txt", "3");
        // Sent by hand, the event needs neither a shown window nor a window manager.
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&rig.window, &activate);
        QTRY_COMPARE(rig.prompts.shown.size(), 1);
        QCOMPARE(rig.window.caption(Caption::Archivox), QStringLiteral("3"));
        QApplication::sendEvent(&rig.window, &activate); // later activations do nothing
        // A second check would need the event loop to run before it could prompt, so the loop gets
        // some time before the count is read again.
        QTest::qWait(50);
        QCOMPARE(rig.prompts.shown.size(), 1);
    }

    void logPane_data()
    {
        QTest::addColumn<QStringList>("ops"); // "r:text" replace, "a:line" append, "b:text" insert
        QTest::addColumn<QString>("text");
        QTest::newRow("append to one line")
            << ops({"r:Iniciando programa", "a:Iniciando descargas"})
            << "Iniciando programa\r\nIniciando descargas";
        // Appending starts a new line even when the pane is empty, so the text begins with the
        // line break.
        QTest::newRow("append to empty") << ops({"r:", "a:uno"}) << "\r\nuno";
        QTest::newRow("replace drops earlier text")
            << ops({"r:Iniciando programa", "r:+ Se han encontrado 2"})
            << "+ Se han encontrado 2";
        // Inserting adds no line break: the blank joins "linea", and only the append opens the
        // second line.
        QTest::newRow("blank then append")
            << ops({"r:linea", "b: ", "a:otra"}) << "linea \r\notra";
    }
    void logPane()
    {
        QFETCH(QStringList, ops);
        QFETCH(QString, text);
        LogPane pane;
        for (const QString &op : ops) {
            // Drops the letter and the colon; "r:" leaves an empty argument.
            const QString arg = op.mid(2);
            if (op.startsWith(u'r'))
                pane.replaceText(arg);
            else if (op.startsWith(u'a'))
                pane.appendLine(arg);
            else
                pane.insertBoldWhite(arg);
        }
        QCOMPARE(pane.text(), text);
        // A line break counts as two characters, as in the text: "\r\nuno" has length 5, although
        // the document itself keeps one separator per block.
        QCOMPARE(pane.length(), text.size());
        QCOMPARE(pane.document()->blockCount(), int(text.count(QStringLiteral("\r\n")) + 1));
        // An empty line has no fragments, so only written text is looked at.
        for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(isBoldWhite(it.fragment().charFormat()));
    }

    void actualizaBringsEndIntoView()
    {
        LogPane pane;
        pane.resize(369, 113);
        // On an empty pane the call must leave the text and the selection as they were.
        pane.ActualizaTXT();
        QCOMPARE(pane.selStart(), 0);
        QCOMPARE(pane.text(), QString());
        pane.show();
        for (int i = 0; i < 40; ++i)
            pane.appendLine(QStringLiteral("linea %1").arg(i));
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Appending alone does not scroll; the move to the end below is therefore the work of
        // ActualizaTXT().
        QCOMPARE(pane.verticalScrollBar()->value(), 0);
        pane.ActualizaTXT();
        QCOMPARE(pane.selStart(), pane.length());
        QCOMPARE(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());
        // Without this, a pane too short to scroll would pass the comparison above as 0 against 0.
        QVERIFY(pane.verticalScrollBar()->maximum() > 0);
    }

    void paintedLook()
    {
        WindowRig rig;
        // Shape2 starts at x = 56, so a width of 100 reaches x = 155 and the point (100, 244) read
        // below lies inside the fill.
        rig.window.setFillWidth(100);
        QVERIFY(rig.show());
        const QImage shot = rig.window.grab().toImage();
        // The pane is black where there is no text, and its first line is drawn in white.
        QCOMPARE(shot.pixelColor(400, 160), QColor(Qt::black));
        bool white = false;
        // One pure white pixel is enough, since the places of the letters' strokes depend on the
        // font.
        for (int x = 42; x < 200 && !white; ++x)
            for (int y = 57; y < 72 && !white; ++y)
                white = shot.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY(white);
        QCOMPARE(shot.pixelColor(100, 244), QColor(0xC0, 0x40, 0x00)); // fill inside
        QCOMPARE(shot.pixelColor(56, 236), QColor(0xFF, 0xFF, 0xC0));  // fill border
    }

    void darkThemeKeepsLogReadable()
    {
        const QPalette saved = QApplication::palette();
        QPalette dark = saved;
        dark.setColor(QPalette::ButtonText, Qt::white);
        // White as the theme's Base would put white text on white if the pane took its background
        // from the theme.
        dark.setColor(QPalette::Base, Qt::white);
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        QApplication::setPalette(dark);
        WindowRig rig;
        // Copied before the old palette returns, because a change of the application's palette
        // also reaches existing widgets.
        const QPalette pane = rig.control("Text1")->palette();
        // Put back before the comparisons: a failing QCOMPARE leaves the function at once, and
        // later cases would inherit the dark palette.
        QApplication::setPalette(saved);
        QCOMPARE(pane.color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(pane.color(QPalette::Text), QColor(Qt::white));
    }

    void publicUtilities()
    {
        WindowRig rig;
        // Fields count from 1 and the separator is given as a character code, 44 being the comma.
        QCOMPARE(rig.window.ReadField(2, QStringLiteral("a,b"), 44), QStringLiteral("b"));
        QCOMPARE(rig.window.FixPath(FileListBox(QStringLiteral("x"))),
                 QStringLiteral("x") + QDir::separator());
    }
};

QTEST_MAIN(TestSoravel)
#include "test_soravel.moc"
