#include "support/TempFolder.h"
#include "util/InstanceLock.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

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
