#include "formats/ChunkCutter.h"
#include "source/ServerLayout.h"
#include "support/HeadlessRig.h"
#include "support/IndexedHistory.h"
#include "support/PseudoRandom.h"
#include "support/TempFolder.h"
#include "support/ZipFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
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

// The bytes of the archives' ranges the server was asked for; -1 when an archive was asked for
// whole.
qint64 rangedBytes(const LoopbackHttpServer &server)
{
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
    qint64 ranged = 0;
    for (const LoopbackHttpServer::Request &request : server.requests()) {
        if (!request.path.endsWith(".zip"))
            continue;
        const auto match = range.match(QString::fromLatin1(request.headers.value("range")));
        if (!match.hasMatch())
            return -1;
        ranged += match.captured(2).toLongLong() - match.captured(1).toLongLong() + 1;
    }
    return ranged;
}

} // namespace

// What stands at the indices a first repair held, when a second one runs.
enum class Held { Intact, Damaged, LinkAtCopy, LinkAtFolder };

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(Held)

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
        rig.run.repairBeforeCheck();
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
        const qint64 ranged = rangedBytes(rig.server);
        QVERIFY(ranged >= 0); // never a whole archive
        QCOMPARE(ranged, expectedBytes);
        // The usual check follows, and finds nothing to install.
        QVERIFY(rig.view.logText().contains(
            QStringLiteral("+ Se han encontrado 0 actualizaciones para descargar.")));
    }

    // A large pack damaged in one place costs the chunks the damage falls in, not the pack: the
    // rest of the damaged copy lends what it still holds.
    // Where the damage falls moves the copy's own cuts out of step with the publisher's for a
    // while after it; the chunks there are still lent, so the repair costs the damaged chunks
    // alone.
    void damagedPackCostsItsDamagedChunks_data()
    {
        QTest::addColumn<double>("at"); // of the pack's size
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("zeros"); // else random bytes
        QTest::newRow("64 KiB of zeros in the middle") << 0.5 << 64 * 1024 << true;
        // Both put the copy's cuts out of step for two chunks or more after the damage.
        QTest::newRow("64 KiB of other bytes") << 0.7 << 64 * 1024 << false;
        QTest::newRow("300 KiB of other bytes") << 0.5 << 300 * 1024 << false;
        QTest::newRow("a few bytes near the end") << 0.97 << 7 << false;
    }
    void damagedPackCostsItsDamagedChunks()
    {
        QFETCH(double, at);
        QFETCH(int, length);
        QFETCH(bool, zeros);
        const QByteArray pack = pseudoRandom(3 * 1024 * 1024, 11);
        HeadlessRig rig;
        IndexedHistory history;
        history.chunks = true;
        history.publish(rig, {ZipFixture::build({ZipFixture::file("data/world.pak", pack)})});
        rig.writeCounter("1");
        QByteArray damaged = pack;
        const qint64 from = qint64(double(pack.size()) * at);
        damaged.replace(from, length, zeros ? QByteArray(length, '\0') : pseudoRandom(length, 14));
        rig.folder.write(QStringLiteral("data/world.pak"), damaged);

        rig.run.readCounter();
        rig.run.repairBeforeCheck();
        rig.prompts.answers = {false};
        rig.run.CheckUpdates();

        QVERIFY2(rig.view.logText().contains(QStringLiteral("- Los archivos han sido reparados")),
                 qPrintable(rig.view.logText()));
        QCOMPARE(rig.folder.read(QStringLiteral("data/world.pak")), pack);
        // The publisher's chunks (the pack is stored) that the damage touches.
        QBuffer cut;
        cut.setData(pack);
        QVERIFY(cut.open(QIODevice::ReadOnly));
        const auto pieces = ChunkCutter::cut(cut, ChunkCutter::Parameters());
        QVERIFY(pieces);
        qint64 touched = 0;
        for (const ChunkCutter::Piece &piece : *pieces)
            if (piece.offset < from + length && from < piece.offset + piece.size)
                touched += piece.size;
        QCOMPARE(rangedBytes(rig.server), touched);
    }

    // A repair after another needs the indices again: those held from the first cost their
    // signatures alone while they verify, and are fetched and held anew when they do not. A
    // link at a held copy's place or at their folder is never read or written through.
    void heldIndicesCostTheirSignatures_data()
    {
        QTest::addColumn<Held>("held");
        QTest::newRow("held intact") << Held::Intact;
        QTest::newRow("a held copy damaged") << Held::Damaged;
        QTest::newRow("a link at a held copy") << Held::LinkAtCopy;
        QTest::newRow("a link at their folder") << Held::LinkAtFolder;
    }
    void heldIndicesCostTheirSignatures()
    {
        QFETCH(Held, held);
        using Z = ZipFixture;
        HeadlessRig rig;
        IndexedHistory history;
        history.publish(rig, {Z::build({Z::file("a.dat", "uno"), Z::file("b.dat", "uno")}),
                              Z::build({Z::file("b.dat", "dos")})});
        rig.writeCounter("2");
        rig.folder.write(QStringLiteral("a.dat"), "uno");
        rig.folder.write(QStringLiteral("b.dat"), "dos");
        const auto repair = [&rig] {
            rig.server.clearLog();
            rig.view.replaceLog(QString());
            rig.run.readCounter();
            rig.run.repairBeforeCheck();
            rig.prompts.answers = {false};
            rig.run.CheckUpdates();
            QVERIFY2(rig.view.logText().contains(
                         QStringLiteral("- Todos los archivos estan correctos")),
                     qPrintable(rig.view.logText()));
        };
        const QString index0 = ServerLayout::indexName(UpdateRig::archiveName(0));
        const QString index1 = ServerLayout::indexName(UpdateRig::archiveName(1));
        const QByteArray served0 = history.served.value(UpdateRig::serverPath(index0));
        repair();
        const QString heldFolder = rig.folder.filePath(QStringLiteral("INIT/Indices"));
        QCOMPARE(rig.folder.read(QStringLiteral("INIT/Indices/") + index0), served0);

        TempFolder outside;
        outside.write(QStringLiteral("victim"), "the player's");
        switch (held) {
        case Held::Intact:
            break;
        case Held::Damaged:
            rig.folder.write(QStringLiteral("INIT/Indices/") + index0, served0.left(served0.size() / 2));
            break;
        case Held::LinkAtCopy:
            QVERIFY(QFile::remove(heldFolder + u'/' + index0));
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")), heldFolder + u'/' + index0));
            break;
        case Held::LinkAtFolder:
            QVERIFY(QDir(heldFolder).removeRecursively());
            QVERIFY(QFile::link(outside.path(), heldFolder));
            break;
        }
        repair();

        QList<QByteArray> bodies; // indices asked for themselves, not their signatures
        for (const QByteArray &path : rig.server.requestedPaths())
            if (path.endsWith(UpdateRig::serverPath(index0)) || path.endsWith(UpdateRig::serverPath(index1)))
                bodies.append(path);
        QList<QByteArray> expected;
        if (held != Held::Intact)
            expected.append(UpdateRig::serverPath(index0));
        if (held == Held::LinkAtFolder)
            expected.append(UpdateRig::serverPath(index1));
        QCOMPARE(bodies, expected);
        QCOMPARE(outside.listing(), QStringList{QStringLiteral("victim")});
        QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("the player's"));
        // Held again, in a folder of the program's own.
        QVERIFY(!QFileInfo(heldFolder).isSymLink());
        QVERIFY(!QFileInfo(heldFolder + u'/' + index0).isSymLink());
        QCOMPARE(rig.folder.read(QStringLiteral("INIT/Indices/") + index0), served0);
    }

    // The updater and its settings may be newer than any update (a key or a server the operator
    // delivered another way): a repair leaves them as they stand, while a shipped settings file
    // the player edited is the game's and is restored. A counter folder spelled as Windows left
    // it stays the only one, so the count survives the repair.
    void leavesTheUpdatersOwnFilesAlone_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("INIT") << QStringLiteral("INIT");
        QTest::newRow("Init, as copied from Windows") << QStringLiteral("Init");
    }
    void leavesTheUpdatersOwnFilesAlone()
    {
        QFETCH(QString, spelling);
        using Z = ZipFixture;
        const QList<QByteArray> history = {
            Z::build({Z::file("updater.ini", "PublicKey=shipped\r\n"),
                      Z::file("soraveller", "updater 1"), Z::file("Soraveller.exe", "updater 1"),
                      Z::file("data/opciones.ini", "volumen=5"), Z::file("game.dat", "game 1")}),
            Z::build({Z::file("game.dat", "game 2")}),
        };
        HeadlessRig rig;
        IndexedHistory indexed;
        indexed.publish(rig, history);
        QVERIFY(QDir(rig.folder.filePath(QStringLiteral("INIT"))).removeRecursively());
        rig.folder.write(spelling + QStringLiteral("/Actualizaciones.dat"), "2");
        rig.folder.write(QStringLiteral("updater.ini"), "PublicKey=delivered later\r\n");
        rig.folder.write(QStringLiteral("soraveller"), "updater 2");
        rig.folder.write(QStringLiteral("data/opciones.ini"), "volumen=1");
        rig.folder.write(QStringLiteral("game.dat"), "game 2 damaged");

        rig.run.readCounter();
        rig.run.repairBeforeCheck();
        rig.prompts.answers = {false};
        rig.run.CheckUpdates();

        QVERIFY2(rig.view.logText().contains(QStringLiteral("- Los archivos han sido reparados")),
                 qPrintable(rig.view.logText()));
        QCOMPARE(rig.folder.read(QStringLiteral("updater.ini")), QByteArray("PublicKey=delivered later\r\n"));
        QCOMPARE(rig.folder.read(QStringLiteral("soraveller")), QByteArray("updater 2"));
        QVERIFY(!rig.folder.exists(QStringLiteral("Soraveller.exe")));
        QCOMPARE(rig.folder.read(QStringLiteral("data/opciones.ini")), QByteArray("volumen=5"));
        QCOMPARE(rig.folder.read(QStringLiteral("game.dat")), QByteArray("game 2"));
        QStringList counterFolders;
        for (const QString &name : QDir(rig.folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (name.compare(QStringLiteral("init"), Qt::CaseInsensitive) == 0)
                counterFolders << name;
        QCOMPARE(counterFolders, QStringList{spelling});
        QCOMPARE(rig.folder.read(spelling + QStringLiteral("/Actualizaciones.dat")), QByteArray("2"));
        // The count read and kept: the usual check finds nothing to install.
        QVERIFY(rig.view.logText().contains(
            QStringLiteral("+ Se han encontrado 0 actualizaciones para descargar.")));
        QCOMPARE(rig.prompts.shown.last().title, QStringLiteral("No necesita actualizar"));
    }
};

QTEST_GUILESS_MAIN(TestRepair)
#include "test_repair.moc"
