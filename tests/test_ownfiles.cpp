/*
 * Checks the names the program keeps for its own files from three sides: reading the update number
 * out of a download's name, deleting downloads of later updates, and refusing such names inside an
 * archive. The first two must agree on what counts as a download, or a file of the game could be
 * deleted.
 */
#include "install/OwnFiles.h"
#include "install/OwnPlaces.h"
#include "support/TempFolder.h"
#include "update/LaterUpdates.h"

#include <QTest>

#include <optional>

class TestOwnFiles : public QObject
{
    Q_OBJECT

private slots:
    // Exactly the names the program makes for an update's download, and nothing wider.
    void downloadIndex_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("index"); // -1: not a name of a download
        QTest::newRow("archive") << QStringLiteral("ACTUALIZACION4.zip") << qint64(4);
        QTest::newRow("part") << QStringLiteral("ACTUALIZACION12.zip.part") << qint64(12);
        // Zero is a valid number, so it must stay distinct from "not a download".
        QTest::newRow("validator") << QStringLiteral("ACTUALIZACION0.zip.part.validator") << qint64(0);
        QTest::newRow("signature") << QStringLiteral("ACTUALIZACION3.zip.minisig") << qint64(3);
        QTest::newRow("another case") << QStringLiteral("actualizacion3.ZIP.PART") << qint64(3);
        // If "05" were accepted, two different files would both count as update 5.
        QTest::newRow("leading zero") << QStringLiteral("ACTUALIZACION05.zip") << qint64(-1);
        QTest::newRow("sign") << QStringLiteral("ACTUALIZACION+5.zip") << qint64(-1);
        QTest::newRow("no number") << QStringLiteral("ACTUALIZACION.zip") << qint64(-1);
        QTest::newRow("other suffix") << QStringLiteral("ACTUALIZACION5.zip.bak") << qint64(-1);
        QTest::newRow("prefix") << QStringLiteral("xACTUALIZACION5.zip") << qint64(-1);
    }
    void downloadIndex()
    {
        QFETCH(QString, name);
        QFETCH(qint64, index);
        // No value becomes -1 here, which cannot clash with a row's real number, as those start at
        // 0.
        QCOMPARE(OwnFiles::downloadIndex(name, Qt::CaseInsensitive).value_or(-1), index);
    }

    // Room is made only among the program's own downloads of later updates: a counted game file
    // that merely looks like one stays.
    void roomIsMadeOnlyAmongOwnDownloads()
    {
        TempFolder app;
        for (const char *name : {"ACTUALIZACION05.zip", "ACTUALIZACION5.zip.part", "ACTUALIZACION5.zip",
                                 "ACTUALIZACION2.zip", "actualizacion9.zip.part.validator",
                                 "ACTUALIZACION7.zip.notes"})
            app.write(QString::fromLatin1(name), "x");
        // With a limit of 2, both files of update 5 and the validator of update 9 go, while update
        // 2 itself stays. "05" and ".notes" stay because they are not names of downloads.
        QStringList removed = LaterUpdates::removeBeyond(app.path(), 2);
        // Sorted so that the order of removal does not matter; capitals sort before small letters,
        // which puts "actualizacion9" last.
        removed.sort();
        QCOMPARE(removed, QStringList({QStringLiteral("ACTUALIZACION5.zip"),
                                       QStringLiteral("ACTUALIZACION5.zip.part"),
                                       QStringLiteral("actualizacion9.zip.part.validator")}));
        QCOMPARE(app.listing(), QStringList({QStringLiteral("ACTUALIZACION05.zip"),
                                             QStringLiteral("ACTUALIZACION2.zip"),
                                             QStringLiteral("ACTUALIZACION7.zip.notes")}));
    }

    // Every name of the registry is one an archive may not write, in the place it stands.
    void everyRegisteredNameIsRefusedInArchives()
    {
        // Walks the registry itself, so an entry added later is checked without touching this
        // test.
        for (const OwnFiles::Entry &entry : OwnFiles::all()) {
            // Works on a copy, as replace() changes the string in place. "<n>" includes its
            // closing bracket, so the first replacement leaves "<name>" whole.
            const QString name = QString(entry.name)
                                     .replace(QStringLiteral("<n>"), QStringLiteral("3"))
                                     .replace(QStringLiteral("<name>"), QStringLiteral("mapa.dat"))
                                     .replace(QStringLiteral("<unique>"), QStringLiteral("1"));
            // A name that counts anywhere is tried inside a subfolder, as data/name; the others
            // are split at the slashes into the place they are registered for.
            const QStringList path = entry.where == OwnFiles::Where::Anywhere
                                         ? QStringList{QStringLiteral("data"), name}
                                         : name.split(u'/');
            QVERIFY2(OwnPlaces::isOwn(path, false), qPrintable(name));
            QVERIFY2(!entry.owner.isEmpty() && !entry.made.isEmpty() && !entry.removed.isEmpty(),
                     qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "test_ownfiles.moc"
