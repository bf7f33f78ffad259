#include "support/FakeServices.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"
#include "support/ZipFixture.h"
#include "signing/MinisignSigner.h"
#include "transfer/Transfer.h"
#include "update/Services.h"
#include "window/Soravel.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QByteArray zipOf(const QByteArray &name, const QByteArray &data)
{
    return ZipFixture::build({ZipFixture::file(name, data)});
}

QString archiveName(int i)
{
    return QStringLiteral("ACTUALIZACION%1.zip").arg(i);
}

QByteArray serverPath(const QString &name)
{
    return "/au/" + name.toLatin1();
}

// The real window on a loopback update server of signed archives; boxes answered from a script.
struct Rig
{
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    Transfer transfer{network, {std::chrono::milliseconds(3000), std::chrono::milliseconds(2000)}};
    ScriptedPrompts prompts;
    RecordingProgramEnd programEnd;
    RecordingLauncher launcher;
    TempFolder folder;
    MinisignSigner signer = MinisignSigner::generate();
    Services services{prompts, programEnd, launcher, transfer, folder.path(), {}};
    std::unique_ptr<Soravel> window;

    Rig()
    {
        services.settings.updateServerBase = server.base();
        services.settings.publicKey = QString::fromLatin1(signer.publicKeyBase64());
        window = std::make_unique<Soravel>(services);
    }

    // Update i writes data/file<i>.txt.
    void publish(int i, LoopbackHttpServer::Response response = {})
    {
        const QString name = archiveName(i);
        response.body = zipOf("data/file" + QByteArray::number(i) + ".txt",
                              "update " + QByteArray::number(i));
        server.serve(serverPath(name), response);
        server.serve(serverPath(name) + ".minisig",
                     signer.signatureFile(response.body,
                                          "timestamp:1\tfile:" + name.toLatin1() + "\thashed"));
    }

    void run()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->setCaption(Caption::Archivox, local);
        QTest::mouseClick(window->findChild<QWidget *>(QStringLiteral("Image1")), Qt::LeftButton);
    }

    QString local = QStringLiteral("0");
};

} // namespace

class TestUpdateSequence : public QObject
{
    Q_OBJECT

private slots:
    void installsMissingUpdatesInOrder()
    {
        Rig rig;
        for (int i = 0; i < 5; ++i)
            rig.publish(i);
        rig.server.serve("/au/Num.txt", "5");
        rig.folder.write(QStringLiteral("INIT/Actualizaciones.dat"), "2");
        rig.local = QStringLiteral("2");
        QStringList shownDuringDownloads;
        rig.server.clearLog();
        rig.prompts.answers = {true, false};
        rig.prompts.onShow = [&](const ScriptedPrompts::Shown &) {};
        QObject::connect(&rig.transfer, &Transfer::idle, [&] {
            shownDuringDownloads << rig.window->caption(Caption::Archivox);
        });
        rig.run();

        QCOMPARE(rig.server.requestedPaths(),
                 QList<QByteArray>({"/au/Num.txt", "/au/ACTUALIZACION2.zip",
                                    "/au/ACTUALIZACION2.zip.minisig", "/au/ACTUALIZACION3.zip",
                                    "/au/ACTUALIZACION3.zip.minisig", "/au/ACTUALIZACION4.zip",
                                    "/au/ACTUALIZACION4.zip.minisig"}));
        QCOMPARE(shownDuringDownloads, QStringList({QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
        QCOMPARE(rig.window->caption(Caption::Archivox), QStringLiteral("5"));
        QCOMPARE(rig.folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("5"));
        for (int i = 2; i < 5; ++i) {
            QCOMPARE(rig.folder.read(QStringLiteral("data/file%1.txt").arg(i)),
                     "update " + QByteArray::number(i));
            QVERIFY(rig.folder.exists(archiveName(i))); // archives stay in the folder
        }
        QVERIFY(!rig.folder.exists(QStringLiteral("data/file1.txt")));
        QCOMPARE(rig.prompts.titles(),
                 QStringList({QStringLiteral("Actualacion pendiente"),
                              QStringLiteral("Ejecutar Cliente?")}));
        QVERIFY(!rig.window->okey());
    }

    void damagedCounterRecovers_data()
    {
        QTest::addColumn<QByteArray>("counter");
        QTest::addColumn<QByteArray>("firstArchive");
        QTest::newRow("negative") << QByteArray("-1") << QByteArray("/au/ACTUALIZACION0.zip");
        QTest::newRow("not whole") << QByteArray("1.5") << QByteArray("/au/ACTUALIZACION1.zip");
        QTest::newRow("empty last line") << QByteArray("1\r\n\r\n")
                                         << QByteArray("/au/ACTUALIZACION0.zip");
    }
    void damagedCounterRecovers()
    {
        QFETCH(QByteArray, counter);
        QFETCH(QByteArray, firstArchive);
        Rig rig;
        for (int i = 0; i < 2; ++i)
            rig.publish(i);
        rig.server.serve("/au/Num.txt", "2");
        rig.folder.write(QStringLiteral("INIT/Actualizaciones.dat"), counter);
        rig.prompts.answers = {true, false};
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QTRY_COMPARE(rig.prompts.shown.size(), 2); // the first activation's run
        QCOMPARE(rig.server.requestedPaths().value(1), firstArchive);
        QCOMPARE(rig.folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("2"));
        QCOMPARE(rig.window->caption(Caption::Archivox), QStringLiteral("2"));
    }

    void paneTextOfOneUpdate()
    {
        Rig rig;
        rig.publish(0);
        rig.server.serve("/au/Num.txt", "1");
        rig.prompts.answers = {true, false};
        rig.run();
        QCOMPARE(rig.window->logText(),
                 QStringLiteral("+ Se han encontrado 1 actualizaciones para descargar.\r\n"
                                "Iniciando descargas\r\n"
                                "* Descargando actualizacion numero 1\r\n"
                                "- Instalando actualizacion numero 1\r\n"
                                "- Actualizacion numero 1 ha sido instalada "));
    }

    void failureStopsTheSequence_data()
    {
        QTest::addColumn<QString>("broken");   // what is wrong with update 2 (index 1)
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("warnings");
        QTest::newRow("archive missing") << "404"
                                         << "! Error al descargar la actualizacion numero 2" << 0;
        QTest::newRow("archive dropped") << "drop"
                                         << "! Error al descargar la actualizacion numero 2" << 0;
        QTest::newRow("signature of another file")
            << "replay" << "! Error al instalar la actualizacion numero 2" << 1;
        QTest::newRow("signature missing")
            << "nosig" << "! Error al instalar la actualizacion numero 2" << 1;
    }
    void failureStopsTheSequence()
    {
        QFETCH(QString, broken);
        QFETCH(QString, line);
        QFETCH(int, warnings);
        Rig rig;
        for (int i = 0; i < 3; ++i)
            rig.publish(i);
        rig.server.serve("/au/Num.txt", "3");
        if (broken == u"404") {
            rig.server.remove("/au/ACTUALIZACION1.zip");
        } else if (broken == u"drop") {
            LoopbackHttpServer::Response dropped;
            dropped.dropAfter = 40;
            rig.publish(1, dropped);
        } else if (broken == u"replay") { // a genuine older update served in a newer slot
            rig.server.serve("/au/ACTUALIZACION1.zip",
                             zipOf("data/file0.txt", "update 0"));
            rig.server.serve("/au/ACTUALIZACION1.zip.minisig",
                             rig.signer.signatureFile(
                                 zipOf("data/file0.txt", "update 0"),
                                 "timestamp:1\tfile:ACTUALIZACION0.zip\thashed"));
        } else {
            rig.server.remove("/au/ACTUALIZACION1.zip.minisig");
        }
        rig.prompts.answers = {true, false};
        rig.run();

        QVERIFY2(rig.window->logText().endsWith(QStringLiteral("\r\n") + line),
                 qPrintable(rig.window->logText()));
        QCOMPARE(rig.window->caption(Caption::Archivox), QStringLiteral("1"));
        QCOMPARE(rig.folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("1"));
        QVERIFY(!rig.folder.exists(QStringLiteral("data/file2.txt")));
        QVERIFY(!rig.server.requestedPaths().contains("/au/ACTUALIZACION2.zip"));
        int warned = 0;
        for (const auto &shown : rig.prompts.shown)
            if (shown.kind == u"warn") {
                ++warned;
                QVERIFY(shown.prompt.startsWith(QStringLiteral("Unzip: ")));
            }
        QCOMPARE(warned, warnings);
        QCOMPARE(rig.prompts.titles().last(), QStringLiteral("Ejecutar Cliente?"));

        // Once the server is mended, the next run goes on from the first missing update.
        rig.publish(1);
        rig.server.clearLog();
        rig.prompts.answers = {true, false};
        QTest::mouseClick(rig.window->findChild<QWidget *>(QStringLiteral("Image1")),
                          Qt::LeftButton);
        QList<QByteArray> archives; // a signature asked for during the failed download may land late
        for (const QByteArray &path : rig.server.requestedPaths())
            if (path.endsWith(".zip"))
                archives << path;
        QCOMPARE(archives, QList<QByteArray>({"/au/ACTUALIZACION1.zip", "/au/ACTUALIZACION2.zip"}));
        QCOMPARE(rig.folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("3"));
        QCOMPARE(rig.folder.read(QStringLiteral("data/file2.txt")), QByteArray("update 2"));
    }

    void closeLabelDuringDownload()
    {
        Rig rig;
        LoopbackHttpServer::Response slow;
        slow.chunkDelayMs = 30;
        slow.chunkSize = 16;
        rig.publish(0, slow);
        rig.server.serve("/au/Num.txt", "1");
        rig.prompts.answers = {true, false};
        bool archiveExisted = true;
        QByteArray counter = "unread";
        rig.programEnd.onEnd = [&] {
            archiveExisted = rig.folder.exists(archiveName(0));
            counter = rig.folder.read(QStringLiteral("INIT/Actualizaciones.dat"));
        };
        // The player clicks the close label as soon as the first pieces show.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!rig.window->caption(Caption::Vamos).isEmpty() && rig.programEnd.calls == 0)
                QTest::mouseClick(rig.window->findChild<QWidget *>(QStringLiteral("Label4")),
                                  Qt::LeftButton);
        });
        poll.start(5);
        rig.run();
        QCOMPARE(rig.programEnd.calls, 1);
        QVERIFY(!archiveExisted);
        QCOMPARE(counter, QByteArray());
    }
};

QTEST_MAIN(TestUpdateSequence)
#include "test_updatesequence.moc"
