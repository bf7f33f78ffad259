#include "support/TempFolder.h"
#include "update/Settings.h"

#include <QTest>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void load_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("key");
        const Settings defaults = Settings::compiledDefaults();
        QTest::newRow("no file: compiled defaults") << QByteArray() << defaults.updateServerBase
                                                    << defaults.publicKey;
        QTest::newRow("both keys")
            << QByteArray("UpdateServerBase=https://example.test/au/\nPublicKey=RWQabc\n")
            << "https://example.test/au/" << "RWQabc";
        QTest::newRow("one key, the other compiled in")
            << QByteArray("PublicKey=RWQxyz\n") << defaults.updateServerBase << "RWQxyz";
        QTest::newRow("empty value falls back")
            << QByteArray("UpdateServerBase=\n") << defaults.updateServerBase
            << defaults.publicKey;
        QTest::newRow("blanks trimmed") << QByteArray("UpdateServerBase =  http://h/au/  \n")
                                        << "http://h/au/" << defaults.publicKey;
    }
    void load()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, base);
        QFETCH(QString, key);
        TempFolder folder;
        if (!ini.isEmpty())
            folder.write(QStringLiteral("updater.ini"), ini);
        const Settings settings = Settings::load(folder.path());
        QCOMPARE(settings.updateServerBase, base);
        QCOMPARE(settings.publicKey, key);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
