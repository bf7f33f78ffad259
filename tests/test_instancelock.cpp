#include "support/TempFolder.h"
#include "util/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// What was planted at the lock's place before the first updater started.
enum class Planted { EmptyFolder, FolderWithAFile, HardLink };
Q_DECLARE_METATYPE(Planted)

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    // A second updater in the same folder finds it held, until the first one ends; one in
    // another folder is not concerned.
    void oneUpdaterPerFolder()
    {
        TempFolder folder;
        TempFolder other;
        {
            const InstanceLock first(folder.path());
            QVERIFY(first.held());
            const InstanceLock second(folder.path());
            QVERIFY(!second.held());
            QVERIFY(second.heldElsewhere());
            QVERIFY(InstanceLock(other.path()).held());
        }
        QVERIFY(InstanceLock(folder.path()).held());
    }

    // A link planted at the lock's place is never followed: the file it points to stays as it
    // is, and the lock still works.
    void aLinkAtItsPlaceIsNotFollowed()
    {
        TempFolder folder;
        TempFolder outside;
        outside.write(QStringLiteral("victim"), "kept");
        const QString place = folder.filePath(InstanceLock::fileName());
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")), place));
        const InstanceLock lock(folder.path());
        QVERIFY(lock.held());
        QVERIFY(!QFileInfo(place).isSymLink());
        QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("kept"));
        QVERIFY(InstanceLock(folder.path()).heldElsewhere());
    }

    // Whatever stands at the lock's place, two updaters never run side by side: what can go
    // goes, a hard link is held without touching the file it shares, and a folder that cannot
    // go ends every updater.
    void neverTwoWhateverWasPlanted_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("runs"); // whether the first updater goes on
        QTest::newRow("an empty folder") << Planted::EmptyFolder << true;
        QTest::newRow("a folder holding a file") << Planted::FolderWithAFile << false;
        QTest::newRow("a hard link to a file outside") << Planted::HardLink << true;
    }
    void neverTwoWhateverWasPlanted()
    {
        QFETCH(Planted, planted);
        QFETCH(bool, runs);
        TempFolder folder;
        TempFolder outside;
        const QString place = folder.filePath(InstanceLock::fileName());
        switch (planted) {
        case Planted::EmptyFolder:
            QVERIFY(QDir().mkdir(place));
            break;
        case Planted::FolderWithAFile:
            folder.write(InstanceLock::fileName() + QStringLiteral("/dentro"), "d");
            break;
        case Planted::HardLink:
#ifdef Q_OS_WIN
            QSKIP("a hard link is held like any file there: no sharing at all");
#else
            outside.write(QStringLiteral("victim"), "kept");
            const QByteArray victim = QFile::encodeName(outside.filePath(QStringLiteral("victim")));
            QCOMPARE(::link(victim.constData(), QFile::encodeName(place).constData()), 0);
#endif
            break;
        }
        const InstanceLock first(folder.path());
        const InstanceLock second(folder.path());
        QCOMPARE(first.held(), runs);
        QCOMPARE(first.occupied(), !runs);
        QVERIFY(!second.held());
        QVERIFY(second.heldElsewhere() || second.occupied());
        if (planted == Planted::HardLink)
            QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("kept"));
    }

    // No updater can write in a folder where the lock cannot be made: the run is not stopped
    // for it, and fails where it would have failed.
    void aFolderThatCannotBeWrittenStopsNothing()
    {
        TempFolder folder;
        const QString missing = folder.filePath(QStringLiteral("no/such/folder"));
        const InstanceLock lock(missing);
        QVERIFY(!lock.held());
        QVERIFY(!lock.heldElsewhere());
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instancelock.moc"
