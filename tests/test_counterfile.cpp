/*
 * Checks how CounterFile reads and replaces the counter in INIT/Actualizaciones.dat under a given
 * folder. The table-driven tests plant bytes, links or oddly cased names in a temporary folder,
 * call readLastLine or rewrite, then compare the value, the bytes on disk and often the whole
 * listing. Comparing the listing catches leftovers, such as a temporary or a second folder, that a
 * look at the counter alone would miss.
 */
#include "support/TempFolder.h"
#include "util/CounterFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>


// Qt Test runs each private slot as a test and calls it once for every row of the slot with the
// same name plus _data. Each call makes its own TempFolder, so no row depends on what another left
// on the disk.
class TestCounterFile : public QObject
{
    Q_OBJECT

private slots:
    void lastLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hasLine");
        QTest::addColumn<QString>("expected");
        QTest::newRow("digit") << QByteArray("3") << true << QStringLiteral("3");
        QTest::newRow("CR LF after") << QByteArray("3\r\n") << true << QStringLiteral("3");
        QTest::newRow("two lines") << QByteArray("2\r\n5") << true << QStringLiteral("5");
        // The first CR LF ends the 5 and the second ends an empty line, so the last line exists
        // but is empty. In "3\r\n" the single ending opens no further line, and the result is
        // still 3.
        QTest::newRow("empty last line") << QByteArray("5\r\n\r\n") << true << QString();
        // A file without bytes has no line at all, which is a different answer from an empty last
        // line.
        QTest::newRow("no bytes") << QByteArray() << false << QString();
        // Only CR, alone or with LF after it, ends a line here, so the LF stays in the text.
        QTest::newRow("lone LF belongs to line") << QByteArray("4\n") << true
                                                 << QStringLiteral("4\n");
        QTest::newRow("lone CR ends line") << QByteArray("1\r2") << true << QStringLiteral("2");
        QTest::newRow("windows-1252") << QByteArray("\x80") << true << QStringLiteral("€");
    }
    void lastLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hasLine);
        QFETCH(QString, expected);
        TempFolder folder;
        folder.write(QStringLiteral("INIT/Actualizaciones.dat"), bytes);
        const auto line = CounterFile::readLastLine(folder.path());
        // A failed QCOMPARE returns from the test, so the optional is not dereferenced below when
        // it is unexpectedly empty.
        QCOMPARE(line.has_value(), hasLine);
        if (hasLine)
            QCOMPARE(*line, expected);
    }

    void missingFile()
    {
        TempFolder folder;
        QVERIFY(!CounterFile::readLastLine(folder.path()).has_value());
    }

    void rewrite_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("grows a digit") << QByteArray("9") << QStringLiteral("10") << QByteArray("10");
        QTest::newRow("drops line end") << QByteArray("0\r\n") << QStringLiteral("1") << QByteArray("1");
        QTest::newRow("drops other lines") << QByteArray("2\r\n5") << QStringLiteral("6")
                                           << QByteArray("6");
        QTest::newRow("shorter than before") << QByteArray("123456") << QStringLiteral("7")
                                             << QByteArray("7");
    }
    void rewrite()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, text);
        QFETCH(QByteArray, after);
        TempFolder folder;
        folder.write(QStringLiteral("INIT/Actualizaciones.dat"), before);
        QVERIFY(CounterFile::rewrite(folder.path(), text).ok());
        QCOMPARE(folder.read(QStringLiteral("INIT/Actualizaciones.dat")), after);
        // The exact listing proves that the rewrite leaves no temporary beside the counter.
        QCOMPARE(folder.listing(),
                 QStringList({QStringLiteral("INIT"), QStringLiteral("INIT/Actualizaciones.dat")}));
    }

    void rewriteCreatesMissingFolder()
    {
        TempFolder folder;
        QVERIFY(CounterFile::rewrite(folder.path(), QStringLiteral("1")).ok());
        QCOMPARE(folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("1"));
    }

    // The counter's places planted as links to outside files: the counter stays inside the folder
    // as a plain file, and nothing outside is read or written.
    void ownPlacesPlantedAsLinks_data()
    {
        QTest::addColumn<QString>("linkPlace");
        QTest::addColumn<bool>("linkToFolder");
        QTest::addColumn<bool>("readsAsMissing"); // the link is where the counter is read
        QTest::newRow("INIT") << QStringLiteral("INIT") << true << true;
        QTest::newRow("the counter's temporary")
            << QStringLiteral("INIT/.Actualizaciones.dat.tmp") << false << false;
        QTest::newRow("the counter itself")
            << QStringLiteral("INIT/Actualizaciones.dat") << false << true;
    }
    void ownPlacesPlantedAsLinks()
    {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shortcut on Windows, not a link; reparse points are refused by "
              "Platform's Windows side and the player test");
#endif
        QFETCH(QString, linkPlace);
        QFETCH(bool, linkToFolder);
        QFETCH(bool, readsAsMissing);
        TempFolder outside;
        outside.write(QStringLiteral("Actualizaciones.dat"), "7");
        outside.write(QStringLiteral("file"), "7");
        TempFolder folder;
        // The row that links the counter itself must find its place free, because QFile::link does
        // not overwrite an existing name. The other two rows start with a real counter of 2.
        if (!linkPlace.startsWith(QStringLiteral("INIT/Actualizaciones.dat")))
            folder.write(QStringLiteral("INIT/Actualizaciones.dat"), "2");
        // When the counter was not written above, nothing has made INIT yet, and the link needs
        // its parent folder.
        QDir(folder.path()).mkpath(QStringLiteral("INIT"));
        // The INIT row gives up the real folder, counter included, so that the link can take its
        // name.
        if (linkToFolder)
            QDir(folder.filePath(QStringLiteral("INIT"))).removeRecursively();
        // A linked INIT leads to a folder with its own Actualizaciones.dat, so code that followed
        // the link would read 7 instead of finding nothing.
        QVERIFY(QFile::link(linkToFolder ? outside.path() : outside.filePath(QStringLiteral("file")),
                            folder.filePath(linkPlace)));

        const std::optional<QString> read = CounterFile::readLastLine(folder.path());
        // With only the temporary's place linked, the real counter must still be read.
        QCOMPARE(!read.has_value(), readsAsMissing);
        QVERIFY(CounterFile::rewrite(folder.path(), QStringLiteral("3")).ok());
        QCOMPARE(outside.read(QStringLiteral("Actualizaciones.dat")), QByteArray("7"));
        QCOMPARE(outside.read(QStringLiteral("file")), QByteArray("7"));
        QCOMPARE(outside.listing(), QStringList({QStringLiteral("Actualizaciones.dat"),
                                                 QStringLiteral("file")}));
        // Reading through a link could give the right bytes too, so the places themselves are
        // tested for being links.
        QVERIFY(!QFileInfo(folder.filePath(QStringLiteral("INIT"))).isSymLink());
        QVERIFY(!QFileInfo(folder.filePath(QStringLiteral("INIT/Actualizaciones.dat"))).isSymLink());
        QCOMPARE(folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("3"));
        // The link planted at the temporary's place must be gone as well.
        QCOMPARE(folder.listing(),
                 QStringList({QStringLiteral("INIT"), QStringLiteral("INIT/Actualizaciones.dat")}));
    }

    // A folder copied from Windows: the counter is found, and rewritten, whatever the case of its
    // folder and name, and no second INIT appears.
    void foundWhateverItsCase_data()
    {
        QTest::addColumn<QString>("counter");
        QTest::newRow("Init/") << QStringLiteral("Init/Actualizaciones.dat");
        QTest::newRow("init/actualizaciones.dat") << QStringLiteral("init/actualizaciones.dat");
        QTest::newRow("INIT/ACTUALIZACIONES.DAT") << QStringLiteral("INIT/ACTUALIZACIONES.DAT");
    }
    void foundWhateverItsCase()
    {
        QFETCH(QString, counter);
        TempFolder folder;
        folder.write(counter, "4");
        QCOMPARE(CounterFile::readLastLine(folder.path()), std::optional<QString>(QStringLiteral("4")));
        QVERIFY(CounterFile::rewrite(folder.path(), QStringLiteral("5")).ok());
        QCOMPARE(folder.read(counter), QByteArray("5"));
        // The part before the first slash is the folder as it was written:
        // "Init/Actualizaciones.dat" gives "Init", so the listing must be exactly that folder and
        // its file, in their original case.
        QCOMPARE(folder.listing(), QStringList({counter.section(u'/', 0, 0), counter}));
    }

    void failedRewriteKeepsOldContent()
    {
        TempFolder folder;
        folder.write(QStringLiteral("INIT/Actualizaciones.dat"), "4");
        // A folder where the temporary must go makes the write fail, even for root.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("INIT/.Actualizaciones.dat.tmp")));
        const Outcome outcome = CounterFile::rewrite(folder.path(), QStringLiteral("5"));
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.kind, ErrorKind::Disk);
        // A write that fails at the temporary must leave the earlier count of 4 whole, neither
        // emptied nor half replaced.
        QCOMPARE(folder.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("4"));
    }
};

QTEST_GUILESS_MAIN(TestCounterFile)
#include "test_counterfile.moc"
