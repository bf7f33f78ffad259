#include "source/ServerLayout.h"
#include "support/FakeView.h"
#include "support/HeadlessRig.h"
#include "support/UpdateRig.h"
#include "support/WindowRig.h"
#include "support/ZipFixture.h"
#include "update/UpdateRun.h"

#include <QTest>
#include <QTimer>

namespace {

// What is wrong with update 2 (index 1) while the others are fine.
enum class Broken {
    ArchiveMissing,
    ArchiveDropped,
    SignatureOfAnotherFile,
    SignatureMissing,
    LongerThanSignedUnannounced, // the body runs past the signed size, with no length given
    LongerThanSignedAnnounced,   // the body's announced length is above the signed size
};

// A view that notes what stood around each moment the player could see.
class WitnessView : public FakeView
{
public:
    explicit WitnessView(const LoopbackHttpServer &server) : m_server(server) {}

    QStringList lineAtSize;                        // the pane's newest line as a size is shown
    QList<QList<QByteArray>> requestedWhenInstalled; // the server's log at each "instalada"

    void setCaption(Caption which, const QString &text) override
    {
        if (which == Caption::TamanoTotal)
            lineAtSize << logText().section(QStringLiteral("\r\n"), -1);
        FakeView::setCaption(which, text);
    }
    void appendLogLine(const QString &line) override
    {
        if (line.endsWith(QStringLiteral(" ha sido instalada")))
            requestedWhenInstalled << m_server.requestedPaths();
        FakeView::appendLogLine(line);
    }

private:
    const LoopbackHttpServer &m_server;
};

} // namespace

Q_DECLARE_METATYPE(Broken)

class TestUpdateSequence : public QObject
{
    Q_OBJECT

private slots:
    // The next archive travels while the current one installs, yet the player sees each update's
    // lines, captions and fill in their own turn.
    void nextArchiveTravelsWhileOneInstalls()
    {
        UpdateRig rig;
        // Update 0 is large enough that installing it takes a while; update 1 is another size,
        // so its caption shows whose turn it is.
        const QByteArray large = ZipFixture::build(
            {ZipFixture::file("data/grande.dat", QByteArray(24 << 20, 'g'))});
        rig.server.serve(UpdateRig::serverPath(UpdateRig::archiveName(0)), large);
        rig.server.serve(UpdateRig::serverPath(UpdateRig::archiveName(0)) + ".minisig",
                         rig.publisher.sign(large, SigningFixture::trustedCommentFor(
                                                       UpdateRig::archiveName(0).toLatin1())));
        rig.publish(1);
        rig.server.serve(UpdateRig::serverPath(QStringLiteral("Num.txt")), "2");
        WitnessView view(rig.server);
        UpdateRun run(view, rig.services);
        rig.prompts.answers = {true, false};
        run.CheckUpdates();

        QCOMPARE(rig.counter(), QByteArray("2"));
        // When update 1 was reported installed, update 2's archive had been asked for already.
        QVERIFY(view.requestedWhenInstalled.value(0).contains("/au/ACTUALIZACION1.zip"));
        // Each size appears while its own download line is the newest.
        QCOMPARE(view.lineAtSize, QStringList({QStringLiteral("* Descargando actualizacion numero 1"),
                                               QStringLiteral("* Descargando actualizacion numero 2")}));
        QCOMPARE(view.history(Caption::TamanoTotal),
                 QList<QString>({QString::number(large.size() / 1024),
                                 QString::number(UpdateRig::archive(1).size() / 1024)}));
    }

    void installsMissingUpdatesInOrder()
    {
        WindowRig rig;
        rig.publishAll(5);
        rig.writeCounter("2");
        rig.server.clearLog();
        rig.prompts.answers = {true, false};
        QVERIFY(rig.run(QStringLiteral("2")));

        QCOMPARE(rig.server.requestedPaths(),
                 QList<QByteArray>({"/au/Num.txt", "/au/ACTUALIZACION2.zip.index",
                                    "/au/ACTUALIZACION2.zip",
                                    "/au/ACTUALIZACION2.zip.minisig", "/au/ACTUALIZACION3.zip",
                                    "/au/ACTUALIZACION3.zip.minisig", "/au/ACTUALIZACION4.zip",
                                    "/au/ACTUALIZACION4.zip.minisig"}));
        QCOMPARE(rig.window.caption(Caption::Archivox), QStringLiteral("5"));
        QCOMPARE(rig.counter(), QByteArray("5"));
        for (int i = 2; i < 5; ++i) {
            QCOMPARE(rig.folder.read(QStringLiteral("data/file%1.txt").arg(i)),
                     "update " + QByteArray::number(i));
            // Counted: its archive has served its turn.
            QVERIFY(!rig.folder.exists(UpdateRig::archiveName(i)));
        }
        QVERIFY(!rig.folder.exists(QStringLiteral("data/file1.txt")));
        QCOMPARE(rig.prompts.titles(),
                 QStringList({QStringLiteral("Actualacion pendiente"),
                              QStringLiteral("Ejecutar Cliente?")}));
        QVERIFY(!rig.window.okey());
    }

    // A key change as an operator rolls it out: update 1, signed by the old key, brings an
    // updater.ini that trusts the old and the new key; the updates after it are signed by the new
    // key alone. A player several updates behind installs them all in one run, without a box.
    void keyChangeWithinOneRun()
    {
        HeadlessRig rig;
        SigningFixture next;
        const QByteArray ini = "UpdateServerBase=" + rig.server.base().toLatin1() +
                               "\r\nPublicKey=" + rig.publisher.publicKeyLine() + ' ' +
                               next.publicKeyLine() + "\r\n";
        for (int i = 0; i < 3; ++i) {
            QList<ZipFixture::Entry> entries = {ZipFixture::file(
                "data/file" + QByteArray::number(i) + ".txt", "update " + QByteArray::number(i))};
            if (i == 0)
                entries.append(ZipFixture::file("updater.ini", ini));
            const QByteArray archive = ZipFixture::build(entries);
            const QString name = UpdateRig::archiveName(i);
            SigningFixture &signer = i == 0 ? rig.publisher : next;
            rig.server.serve(UpdateRig::serverPath(name), archive);
            rig.server.serve(UpdateRig::serverPath(ServerLayout::signatureName(name)),
                             signer.sign(archive, SigningFixture::trustedCommentFor(name.toLatin1())));
        }
        rig.serveCount("3");
        rig.writeCounter("0");
        rig.prompts.answers = {true, false};
        rig.run.readCounter();
        rig.run.CheckUpdates();

        QCOMPARE(rig.counter(), QByteArray("3"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rig.folder.read(QStringLiteral("data/file%1.txt").arg(i)),
                     "update " + QByteArray::number(i));
        QCOMPARE(rig.prompts.titles(), QStringList({QStringLiteral("Actualacion pendiente"),
                                                    QStringLiteral("Ejecutar Cliente?")}));
        QVERIFY(!rig.log.matching({QStringLiteral("settings: updater.ini changed")}).isEmpty());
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
        WindowRig rig;
        rig.publishAll(2);
        rig.writeCounter(counter);
        rig.prompts.answers = {true, false};
        QVERIFY(rig.show());
        QTRY_COMPARE(rig.prompts.shown.size(), 2); // the first activation's run
        QList<QByteArray> archives = rig.server.requestedPaths();
        archives.removeIf([](const QByteArray &path) { return !path.endsWith(".zip"); });
        QCOMPARE(archives.value(0), firstArchive);
        QCOMPARE(rig.counter(), QByteArray("2"));
        QCOMPARE(rig.window.caption(Caption::Archivox), QStringLiteral("2"));
    }

    void paneTextOfOneUpdate()
    {
        WindowRig rig;
        rig.publishAll(1);
        rig.prompts.answers = {true, false};
        QVERIFY(rig.run());
        QCOMPARE(rig.window.logText(),
                 QStringLiteral("+ Se han encontrado 1 actualizaciones para descargar.\r\n"
                                "Iniciando descargas\r\n"
                                "* Descargando actualizacion numero 1\r\n"
                                "- Instalando actualizacion numero 1\r\n"
                                "- Actualizacion numero 1 ha sido instalada "));
    }

    void failureStopsTheSequence_data()
    {
        QTest::addColumn<Broken>("broken");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<bool>("partLeft"); // kept for the next run's resume
        const QString notDownloaded = QStringLiteral("! Error al descargar la actualizacion numero 2");
        const QString notInstalled = QStringLiteral("! Error al instalar la actualizacion numero 2");
        QTest::newRow("archive missing") << Broken::ArchiveMissing << notDownloaded << 0 << false;
        QTest::newRow("archive dropped") << Broken::ArchiveDropped << notDownloaded << 0 << true;
        QTest::newRow("signature of another file")
            << Broken::SignatureOfAnotherFile << notInstalled << 1 << false;
        QTest::newRow("signature missing")
            << Broken::SignatureMissing << notInstalled << 1 << false;
        QTest::newRow("body runs past the signed size")
            << Broken::LongerThanSignedUnannounced << notDownloaded << 0 << false;
        QTest::newRow("announced length above the signed size")
            << Broken::LongerThanSignedAnnounced << notDownloaded << 0 << false;
    }
    void failureStopsTheSequence()
    {
        QFETCH(Broken, broken);
        QFETCH(QString, line);
        QFETCH(int, warnings);
        QFETCH(bool, partLeft);
        WindowRig rig;
        rig.publishAll(3);
        const QByteArray archive1 = UpdateRig::serverPath(UpdateRig::archiveName(1));
        switch (broken) {
        case Broken::ArchiveMissing:
            rig.server.remove(archive1);
            break;
        case Broken::ArchiveDropped: {
            LoopbackHttpServer::Response dropped;
            dropped.dropAfter = 40;
            rig.publish(1, dropped);
            break;
        }
        case Broken::SignatureOfAnotherFile: // a genuine older update served in a newer slot
            rig.server.serve(archive1, UpdateRig::archive(0));
            rig.server.serve(archive1 + ".minisig",
                             rig.publisher.sign(UpdateRig::archive(0),
                                                SigningFixture::trustedCommentFor(
                                                    UpdateRig::archiveName(0).toLatin1())));
            break;
        case Broken::SignatureMissing:
            rig.server.remove(archive1 + ".minisig");
            break;
        case Broken::LongerThanSignedUnannounced:
        case Broken::LongerThanSignedAnnounced: {
            // Signed with its exact size, then served with 256 KiB more, slowly enough that the
            // signature is in before the body ends: the download must stop at the signed size.
            const QByteArray signedBytes = UpdateRig::archive(1);
            LoopbackHttpServer::Response longer;
            longer.body = signedBytes + QByteArray(256 * 1024, 'z');
            longer.sendLength = broken == Broken::LongerThanSignedAnnounced;
            longer.chunkSize = 8 * 1024;
            longer.chunkDelayMs = 20;
            rig.server.serve(archive1, longer);
            rig.server.serve(archive1 + ".minisig",
                             rig.publisher.sign(signedBytes,
                                                "timestamp:1\tfile:ACTUALIZACION1.zip\tsize:" +
                                                    QByteArray::number(signedBytes.size()) +
                                                    "\thashed"));
            break;
        }
        }
        rig.prompts.answers = {true, false};
        QVERIFY(rig.run());

        QVERIFY2(rig.window.logText().endsWith(QStringLiteral("\r\n") + line),
                 qPrintable(rig.window.logText()));
        QCOMPARE(rig.window.caption(Caption::Archivox), QStringLiteral("1"));
        QCOMPARE(rig.counter(), QByteArray("1"));
        QVERIFY(!rig.folder.exists(QStringLiteral("data/file2.txt")));
        QCOMPARE(rig.folder.exists(UpdateRig::archiveName(1) + QStringLiteral(".part")), partLeft);
        // The operator's log names the failed update and its reason.
        const QString failed = line.contains(QStringLiteral("descargar")) ? QStringLiteral(": not downloaded: ")
                                                                       : QStringLiteral(": not installed: ");
        QCOMPARE(rig.log.matching({QStringLiteral("ACTUALIZACION1.zip") + failed}).size(), 1);
        if (broken == Broken::ArchiveMissing)
            QCOMPARE(rig.log.matching({QStringLiteral("/au/ACTUALIZACION1.zip: status 404")}).size(), 1);
        // Update 2 travels only while 1 installs: after a failed download it is never asked for;
        // after a failed install its download stops, and only a whole archive (one that arrived
        // before the failure) may stand under its name.
        if (failed == u": not downloaded: ")
            QVERIFY(!rig.server.requestedPaths().contains("/au/ACTUALIZACION2.zip"));
        if (rig.folder.exists(UpdateRig::archiveName(2)))
            QCOMPARE(rig.folder.read(UpdateRig::archiveName(2)), UpdateRig::archive(2));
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
        rig.clickCheck();
        QList<QByteArray> archives; // a signature asked for during the failed download may land late
        for (const QByteArray &path : rig.server.requestedPaths())
            if (path.endsWith(".zip"))
                archives << path;
        QCOMPARE(archives, QList<QByteArray>({"/au/ACTUALIZACION1.zip", "/au/ACTUALIZACION2.zip"}));
        QCOMPARE(rig.counter(), QByteArray("3"));
        QCOMPARE(rig.folder.read(QStringLiteral("data/file2.txt")), QByteArray("update 2"));
    }

    void closeLabelDuringDownload()
    {
        WindowRig rig;
        LoopbackHttpServer::Response slow;
        slow.chunkDelayMs = 30;
        slow.chunkSize = 16;
        rig.publish(0, slow);
        rig.server.serve("/au/Num.txt", "1");
        rig.prompts.answers = {true, false};
        bool archiveExisted = true;
        QByteArray counter = "unread";
        rig.programEnd.onEnd = [&] {
            archiveExisted = rig.folder.exists(UpdateRig::archiveName(0));
            counter = rig.counter();
        };
        // The player clicks the close label as soon as the first pieces show.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!rig.window.caption(Caption::Vamos).isEmpty() && rig.programEnd.calls == 0)
                QTest::mouseClick(rig.control("Label4"), Qt::LeftButton);
        });
        poll.start(5);
        QVERIFY(rig.run());
        QCOMPARE(rig.programEnd.calls, 1);
        QVERIFY(!archiveExisted);
        QCOMPARE(counter, QByteArray());
    }
};

QTEST_MAIN(TestUpdateSequence)
#include "test_updatesequence.moc"
