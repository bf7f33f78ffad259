#include "support/WindowRig.h"
#include "window/MessageBoxPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QPointer>
#include <QTimer>

namespace {

struct SeenBox
{
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
};

// Plays the player: waits for each modal box, notes what it shows, then presses a key on it.
class BoxPlayer : public QObject
{
public:
    QList<SeenBox> seen;
    QList<int> keys; // Qt::Key_Return (the default button) or Qt::Key_Escape

    BoxPlayer()
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxPlayer::poll);
        m_timer.start(10);
    }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_last || !box->isVisible())
            return;
        m_last = box;
        SeenBox s{box->windowTitle(), box->text(), {}, {}, box->icon(), box->windowModality()};
        for (QAbstractButton *button : box->buttons())
            s.buttons << button->text();
        if (box->defaultButton())
            s.defaultButton = box->defaultButton()->text();
        seen << s;
        QTest::keyClick(box, keys.isEmpty() ? Qt::Key_Escape : Qt::Key(keys.takeFirst()));
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

} // namespace

class TestMessageBoxes : public QObject
{
    Q_OBJECT

private slots:
    void realBoxesThroughOneRun()
    {
        MessageBoxPrompts prompts;
        WindowRig rig(&prompts);
        rig.server.serve("/au/Num.txt", "2");
        QVERIFY(rig.show());

        BoxPlayer player;
        player.keys = {Qt::Key_Escape, Qt::Key_Return}; // No to the download, Yes to the client
        rig.clickCheck();

        QCOMPARE(player.seen.size(), 2);
        const QStringList yesNo{QStringLiteral("Sí"), QStringLiteral("No")};
        QCOMPARE(player.seen[0].title, QStringLiteral("Actualacion pendiente"));
        QCOMPARE(player.seen[0].text, QStringLiteral("Desea bajar las actualizaciones?"));
        QCOMPARE(player.seen[0].buttons, yesNo);
        QCOMPARE(player.seen[0].defaultButton, QStringLiteral("Sí"));
        QCOMPARE(player.seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(player.seen[0].modality, Qt::ApplicationModal);
        QCOMPARE(player.seen[1].title, QStringLiteral("Ejecutar Cliente?"));
        QCOMPARE(player.seen[1].text,
                 QStringLiteral("Desea cerrar el Soraveller y ejecutar el Cliente?"));
        QCOMPARE(rig.launcher.started.size(), 1); // Enter answered Yes
        QCOMPARE(rig.programEnd.calls, 1);
        QVERIFY(!rig.server.requestedPaths().contains("/au/ACTUALIZACION0.zip")); // Escape was No
    }

    // A client that cannot be started: the player reads why in a warning box of the program's
    // own, the window stays on screen with the reason in its pane, and the round button still
    // closes it. Not under Wine: there a second run of the real boxes in one process hangs, this
    // row alone passes, and the Windows player test shows the same box from the package.
    void clientNotStartedKeepsTheWindow()
    {
#ifdef Q_OS_WIN
        QSKIP("a second run of the real boxes in one process hangs under Wine");
#endif
        MessageBoxPrompts prompts;
        WindowRig rig(&prompts);
        rig.server.serve("/au/Num.txt", "1");
        rig.launcher.answer = {Platform::StartProblem::PathTooLong,
                               QStringLiteral("File not found."), {}};
        QVERIFY(rig.show());

        BoxPlayer player;
        player.keys = {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Return};
        rig.clickCheck();

        QCOMPARE(player.seen.size(), 3);
        const SeenBox &told = player.seen[2];
        QCOMPARE(told.title, MessageBoxPrompts::programTitle());
        QCOMPARE(told.icon, QMessageBox::Warning);
        QCOMPARE(told.buttons, QStringList{QStringLiteral("Aceptar")});
        QCOMPARE(told.modality, Qt::ApplicationModal);
        const QString reason = QStringLiteral("No se pudo iniciar el cliente: la ruta de la "
                                              "carpeta del juego es demasiado larga");
        QVERIFY2(told.text.startsWith(reason), qPrintable(told.text));
        QVERIFY2(told.text.contains(QStringLiteral("Mueva la carpeta del juego a una ruta más corta")),
                 qPrintable(told.text));
        QCOMPARE(rig.programEnd.calls, 0);
        QVERIFY(rig.window.isVisible());
        const QStringList pane =
            rig.window.logText().split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                       Qt::SkipEmptyParts);
        QVERIFY2(pane.last().startsWith(QStringLiteral("! ") + reason), qPrintable(pane.join(u'|')));

        QTest::mouseClick(rig.control("Label4"), Qt::LeftButton);
        QCOMPARE(rig.programEnd.calls, 1);
    }

    void informAndWarnBoxes()
    {
        MessageBoxPrompts prompts;
        BoxPlayer player;
        prompts.inform(QStringLiteral("No necesita actualizar"),
                       QStringLiteral("Todas las actualizaciones están al día"));
        prompts.warn(QStringLiteral("Unzip: falta la firma"));
        QCOMPARE(player.seen.size(), 2);
        QCOMPARE(player.seen[0].buttons, QStringList{QStringLiteral("Aceptar")});
        QCOMPARE(player.seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(player.seen[1].title, QStringLiteral("Soraveller"));
        QCOMPARE(player.seen[1].text, QStringLiteral("Unzip: falta la firma"));
        QCOMPARE(player.seen[1].icon, QMessageBox::Warning);
        QCOMPARE(player.seen[1].buttons, QStringList{QStringLiteral("Aceptar")});
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_messageboxes.moc"
