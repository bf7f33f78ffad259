#include "support/HeadlessRig.h"
#include "support/IndexedHistory.h"
#include "transfer/ServerLayout.h"

#include <QRegularExpression>
#include <QTest>

namespace {

enum class Case {
    DamagedAndMissing, // the pack altered on disk, a map gone
    Complete,          // every file as the updates left it
    IndexMissing,      // update 2 published without its index
};

const QString kSave = QStringLiteral("saves/partida.sav");
const QString kSettings = QStringLiteral("data/opciones.ini");

} // namespace

Q_DECLARE_METATYPE(Case)

class TestRepair : public QObject
{
    Q_OBJECT

private slots:
    void verifiesAndRepairsTheFolder_data()
    {
        QTest::addColumn<Case>("which");
        QTest::addColumn<QString>("line");
        QTest::newRow("a damaged and a missing file")
            << Case::DamagedAndMissing << QStringLiteral("- Los archivos han sido reparados");
        QTest::newRow("a folder already complete")
            << Case::Complete << QStringLiteral("- Todos los archivos estan correctos");
        QTest::newRow("an index missing")
            << Case::IndexMissing
            << QStringLiteral(
                   "! No se pueden verificar los archivos sin el indice de la actualizacion numero 3");
    }
    void verifiesAndRepairsTheFolder()
    {
        QFETCH(Case, which);
        QFETCH(QString, line);
        HeadlessRig rig;
        IndexedHistory history;
        history.publish(rig);
        rig.writeCounter("4");
        const QHash<QString, QByteArray> files = IndexedHistory::finalFiles();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            rig.folder.write(it.key(), it.value());
        // The player's own files, beside the game's and in its folders.
        rig.folder.write(kSave, "partida guardada");
        rig.folder.write(kSettings, "volumen=3");
        qint64 expectedBytes = 0;
        if (which != Case::Complete) {
            QByteArray pack = files.value(QStringLiteral("data/pack.dat"));
            pack[1000] = char(pack[1000] ^ 1);
            rig.folder.write(QStringLiteral("data/pack.dat"), pack);
            QVERIFY(QFile::remove(rig.folder.filePath(QStringLiteral("maps/map1.dat"))));
            expectedBytes = history.newestSpan.value("data/pack.dat") +
                            history.newestSpan.value("maps/map1.dat");
        }
        if (which == Case::IndexMissing) {
            rig.server.remove(
                UpdateRig::serverPath(ServerLayout::indexName(UpdateRig::archiveName(2))));
            expectedBytes = 0;
        }
        rig.run.readCounter();
        rig.services.repairFirst = true;
        rig.prompts.answers = {false};
        rig.run.CheckUpdates();

        QVERIFY2(rig.view.logText().contains(line), qPrintable(rig.view.logText()));
        QCOMPARE(rig.counter(), QByteArray("4"));
        QCOMPARE(rig.folder.read(kSave), QByteArray("partida guardada"));
        QCOMPARE(rig.folder.read(kSettings), QByteArray("volumen=3"));
        if (which != Case::IndexMissing) {
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                QVERIFY2(rig.folder.read(it.key()) == it.value(), qPrintable(it.key()));
        }
        QVERIFY(!rig.folder.exists(QStringLiteral("INIT/Partes")));
        qint64 ranged = 0;
        static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
        for (const LoopbackHttpServer::Request &request : rig.server.requests()) {
            if (!request.path.endsWith(".zip"))
                continue;
            const auto match = range.match(QString::fromLatin1(request.headers.value("range")));
            QVERIFY2(match.hasMatch(), request.path.constData()); // never a whole archive
            ranged += match.captured(2).toLongLong() - match.captured(1).toLongLong() + 1;
        }
        QCOMPARE(ranged, expectedBytes);
        // The usual check follows, and finds nothing to install.
        QVERIFY(rig.view.logText().contains(
            QStringLiteral("+ Se han encontrado 0 actualizaciones para descargar.")));
    }
};

QTEST_GUILESS_MAIN(TestRepair)
#include "test_repair.moc"
