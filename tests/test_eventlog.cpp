#include "support/TempFolder.h"
#include "util/FileEventLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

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
        QCOMPARE(stamped.match(QString::fromUtf8(lines[1])).captured(1),
                 QStringLiteral("two\\nlines"));
    }

    void everyEventIsOneLineInAnyReader_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("line feed, carriage return, tab")
            << QStringLiteral("a\nb\rc\td") << QStringLiteral("a\\nb\\rc\\td");
        QTest::newRow("other C0 controls and DEL")
            << QStringLiteral("a\x01\x1b[2Jb\x7f") << QStringLiteral("a\\u{0001}\\u{001B}[2Jb\\u{007F}");
        QTest::newRow("C1 controls, NEL among them")
            << QStringLiteral("a\u0085b\u009bc") << QStringLiteral("a\\u{0085}b\\u{009B}c");
        QTest::newRow("Unicode line and paragraph separators")
            << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\\u{2028}b\\u{2029}c");
        QTest::newRow("bidirectional controls")
            << QStringLiteral("a\u202eb\u2066c\u200fd\u061ce")
            << QStringLiteral("a\\u{202E}b\\u{2066}c\\u{200F}d\\u{061C}e");
        QTest::newRow("zero-width space and byte order mark")
            << QStringLiteral("a\u200bb\ufeffc") << QStringLiteral("a\\u{200B}b\\u{FEFF}c");
        QTest::newRow("letters of any script stay as they are")
            << QStringLiteral("Actualización ñ 更新") << QStringLiteral("Actualización ñ 更新");
    }
    void everyEventIsOneLineInAnyReader()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        TempFolder folder;
        FileEventLog log(folder.path());
        log.record(QStringLiteral("GET ") + value);
        const QByteArray bytes = folder.read(FileEventLog::fileName());
        QCOMPARE(bytes.count('\n'), 1);
        QVERIFY(bytes.endsWith('\n'));
        QVERIFY(QString::fromUtf8(bytes).chopped(1).endsWith(QStringLiteral("GET ") + written));
    }

    void addressesShowNeitherUserNorPassword_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password")
            << QStringLiteral("http://op:secret@updates.example.org/au/")
            << QStringLiteral("http://updates.example.org/au/");
        QTest::newRow("a host in another script, in its ASCII form")
            << QStringLiteral("https://usuario@actualización.example/au/")
            << QStringLiteral("https://xn--actualizacin-bib.example/au/");
    }
    void addressesShowNeitherUserNorPassword()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(EventLog::address(QUrl(address)), shown);
    }

    void rollsOverAtItsSize()
    {
        TempFolder folder;
        folder.write(FileEventLog::fileName(), QByteArray(900, 'x') + '\n');
        FileEventLog log(folder.path(), 1000);
        log.record(QString(60, u'a'));     // 901 + 86 bytes: still fits
        log.record(QString(60, u'b'));     // would pass 1000: the file rolls over first
        const QByteArray rolled = folder.read(FileEventLog::rolledName());
        const QByteArray current = folder.read(FileEventLog::fileName());
        QVERIFY(rolled.startsWith(QByteArray(900, 'x')));
        QVERIFY(rolled.contains(QByteArray(60, 'a')));
        QVERIFY(current.contains(QByteArray(60, 'b')));
        QVERIFY(!current.contains('a' + QByteArray(59, 'a')));
        QVERIFY(current.size() < 1000);
    }

    // A folder (or a link) where the rolled copy goes must not let the log grow without bound.
    void staysBoundedWhateverStandsAtTheRolledCopy_data()
    {
        QTest::addColumn<bool>("folderThere");
        QTest::newRow("a folder") << true;
        QTest::newRow("a link") << false;
    }
    void staysBoundedWhateverStandsAtTheRolledCopy()
    {
        QFETCH(bool, folderThere);
        TempFolder folder;
        TempFolder outside;
        outside.write(QStringLiteral("victim"), "kept");
        const QString rolled = folder.filePath(FileEventLog::rolledName());
        if (folderThere)
            QVERIFY(QDir(folder.path()).mkpath(FileEventLog::rolledName()));
        else
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")), rolled));
        FileEventLog log(folder.path(), 1000);
        for (int i = 0; i < 100; ++i)
            log.record(QString(60, u'a'));
        QVERIFY(QFileInfo(folder.filePath(FileEventLog::fileName())).size() <= 1000);
        QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("kept"));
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
