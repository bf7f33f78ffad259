#include "util/FixPath.h"
#include "util/ReadField.h"

#include <QDir>
#include <QTest>

class TestReadField : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("separator");
        QTest::addColumn<QString>("expected");
        const QString abc = QStringLiteral("a,b,,c");
        QTest::newRow("field 0") << abc << 0 << 44 << QString();
        QTest::newRow("field 1") << abc << 1 << 44 << QStringLiteral("a");
        QTest::newRow("field 2") << abc << 2 << 44 << QStringLiteral("b");
        QTest::newRow("empty field") << abc << 3 << 44 << QString();
        QTest::newRow("last field") << abc << 4 << 44 << QStringLiteral("c");
        QTest::newRow("past the last") << abc << 5 << 44 << QString();
        QTest::newRow("negative") << abc << -1 << 44 << QString();
        QTest::newRow("a, first") << QStringLiteral("a,") << 1 << 44 << QStringLiteral("a");
        QTest::newRow("a, trailing empty") << QStringLiteral("a,") << 2 << 44 << QString();
        QTest::newRow(",a leading empty") << QStringLiteral(",a") << 1 << 44 << QString();
        QTest::newRow(",a second") << QStringLiteral(",a") << 2 << 44 << QStringLiteral("a");
        QTest::newRow("no separator whole") << QStringLiteral("abc") << 1 << 44
                                            << QStringLiteral("abc");
        QTest::newRow("no separator 2") << QStringLiteral("abc") << 2 << 44 << QString();
        QTest::newRow("empty text") << QString() << 1 << 44 << QString();
        QTest::newRow("letter exact case") << QStringLiteral("xaxAy") << 1 << 65
                                           << QStringLiteral("xax");
        QTest::newRow("letter exact case 2") << QStringLiteral("xaxAy") << 2 << 65
                                             << QStringLiteral("y");
        QTest::newRow("cp1252 euro") << QStringLiteral("1€2") << 2 << 0x80 << QStringLiteral("2");
        QTest::newRow("code above 255") << abc << 1 << 300 << QString();
        QTest::newRow("code below 0") << abc << 1 << -5 << QString();
        QTest::newRow("tab separator") << QStringLiteral("a\tb") << 2 << 9 << QStringLiteral("b");
    }
    void fields()
    {
        QFETCH(QString, text);
        QFETCH(int, pos);
        QFETCH(int, separator);
        QFETCH(QString, expected);
        const QString field = ReadField(qint16(pos), text, qint16(separator));
        QCOMPARE(field, expected);
        QCOMPARE(field.isNull() || !field.contains(QChar(separator)), true);
    }

    void lengthLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("first");
        QTest::newRow("exactly 32000") << 32000 << QStringLiteral("ab");
        QTest::newRow("32001") << 32001 << QString();
    }
    void lengthLimit()
    {
        QFETCH(int, length);
        QFETCH(QString, first);
        QString text = QStringLiteral("ab,");
        text.append(QString(length - text.size(), u'z'));
        QCOMPARE(text.size(), length);
        QCOMPARE(ReadField(1, text, 44), first);
        QCOMPARE(ReadField(2, text, 44).isEmpty(), first.isEmpty());
    }

    void fixPath_data()
    {
        const QString sep = QDir::separator();
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder") << QStringLiteral("games") << QStringLiteral("games") + sep;
        QTest::newRow("root") << sep << sep;
        QTest::newRow("two separators") << QStringLiteral("games") + sep + sep
                                        << QStringLiteral("games") + sep + sep;
        QTest::newRow("empty") << QString() << sep;
    }
    void fixPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(FixPath(FileListBox(path)), expected);
    }
};

QTEST_GUILESS_MAIN(TestReadField)
#include "test_readfield.moc"
