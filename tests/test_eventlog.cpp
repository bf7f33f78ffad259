#include "support/TempFolder.h"
#include "util/FileEventLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    void linesCarryTheirUtcTime()
    {
        TempFolder folder;
        FileEventLog log(folder.path());
        log.record(QStringLiteral("start"));
        log.record(QStringLiteral("two\nlines"));
        const QList<QByteArray> lines = folder.read(FileEventLog::fileName()).split('\n');
        QCOMPARE(lines.size(), 3); // the last is what follows the final line end
        const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (.*)$"));
        QCOMPARE(stamped.match(QString::fromUtf8(lines[0])).captured(1), QStringLiteral("start"));
        QCOMPARE(stamped.match(QString::fromUtf8(lines[1])).captured(1), QStringLiteral("two lines"));
    }

    void rollsOverAtItsSize()
    {
        TempFolder folder;
        folder.write(FileEventLog::fileName(), QByteArray(900, 'x') + '\n');
        FileEventLog log(folder.path(), 1000);
        log.record(QString(60, u'a'));     // 901 + 86 bytes: still fits
        log.record(QString(60, u'b'));     // would pass 1000: the file rolls over first
        const QByteArray rolled = folder.read(FileEventLog::fileName() + QStringLiteral(".1"));
        const QByteArray current = folder.read(FileEventLog::fileName());
        QVERIFY(rolled.startsWith(QByteArray(900, 'x')));
        QVERIFY(rolled.contains(QByteArray(60, 'a')));
        QVERIFY(current.contains(QByteArray(60, 'b')));
        QVERIFY(!current.contains('a' + QByteArray(59, 'a')));
        QVERIFY(current.size() < 1000);
    }

    void aLogThatCannotBeWrittenChangesNothing_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a folder in its place") << false;
        QTest::newRow("a link in its place") << true;
    }
    void aLogThatCannotBeWrittenChangesNothing()
    {
        QFETCH(bool, link);
        TempFolder folder;
        TempFolder outside;
        outside.write(QStringLiteral("victim"), "kept");
        if (link)
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")),
                                folder.filePath(FileEventLog::fileName())));
        else
            QVERIFY(QDir(folder.path()).mkpath(FileEventLog::fileName()));
        FileEventLog log(folder.path());
        log.record(QStringLiteral("start"));
        QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("kept"));
        if (link) // the link went; a plain log of our own stands in its place
            QVERIFY(!QFileInfo(folder.filePath(FileEventLog::fileName())).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "test_eventlog.moc"
