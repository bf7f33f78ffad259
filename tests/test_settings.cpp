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
        QTest::addColumn<qint64>("most");
        const qint64 fourGiB = qint64(4) << 30;
        const Settings defaults = Settings::compiledDefaults();
        QTest::newRow("no file: compiled defaults")
            << QByteArray() << defaults.bases.join(u' ') << defaults.publicKey << fourGiB;
        QTest::newRow("both keys")
            << QByteArray("UpdateServerBase=https://example.test/au/\nPublicKey=RWQabc\n")
            << "https://example.test/au/"
            << "RWQabc" << fourGiB;
        QTest::newRow("one key, the other compiled in")
            << QByteArray("PublicKey=RWQxyz\n") << defaults.bases.join(u' ') << "RWQxyz" << fourGiB;
        QTest::newRow("empty value falls back")
            << QByteArray("UpdateServerBase=\n") << defaults.bases.join(u' ') << defaults.publicKey
            << fourGiB;
        QTest::newRow("blanks trimmed") << QByteArray("UpdateServerBase =  http://h/au/  \n")
                                        << "http://h/au/" << defaults.publicKey << fourGiB;
        QTest::newRow("base without its final slash")
            << QByteArray("UpdateServerBase=http://host/au\n") << "http://host/au/"
            << defaults.publicKey << fourGiB;
        QTest::newRow("base holding a comma, CR LF lines")
            << QByteArray("UpdateServerBase=https://cdn.test/a,b/au/\r\nPublicKey=RWQk\r\n")
            << "https://cdn.test/a,b/au/"
            << "RWQk" << fourGiB;
        QTest::newRow("key in another case, a comment after the value")
            << QByteArray("[General]\nupdateserverbase=http://h/au/   ; our server\n")
            << "http://h/au/" << defaults.publicKey << fourGiB;
        QTest::newRow("quoted base") << QByteArray("UpdateServerBase=\"http://h/au/\"\n")
                                     << "http://h/au/" << defaults.publicKey << fourGiB;
        QTest::newRow("base in another section is not ours")
            << QByteArray("[Other]\nUpdateServerBase=http://h/au/\n") << defaults.bases.join(u' ')
            << defaults.publicKey << fourGiB;
        QTest::newRow("scheme other than http or https: no server")
            << QByteArray("UpdateServerBase=ftp://h/au/\n") << QString() << defaults.publicKey
            << fourGiB;
        QTest::newRow("no scheme: no server")
            << QByteArray("UpdateServerBase=h/au/\n") << QString() << defaults.publicKey << fourGiB;
        QTest::newRow("several bases, in order, one of them refused")
            << QByteArray("UpdateServerBase=https://a.test/au  ftp://x/au/ http://b.test/au/\n")
            << "https://a.test/au/ http://b.test/au/" << defaults.publicKey << fourGiB;
        QTest::newRow("archive bound")
            << QByteArray("MaxArchiveSize=1048576\n") << defaults.bases.join(u' ')
            << defaults.publicKey << qint64(1048576);
        QTest::newRow("bound not a whole number keeps the default")
            << QByteArray("MaxArchiveSize=12abc\n") << defaults.bases.join(u' ')
            << defaults.publicKey << fourGiB;
        QTest::newRow("bound zero or negative keeps the default")
            << QByteArray("MaxArchiveSize=-5\n") << defaults.bases.join(u' ') << defaults.publicKey
            << fourGiB;
        // Operators paste notes and old keys above the settings; none of it hides them.
        const QByteArray notes = QByteArray("; nota antigua del operador\n").repeated(4000);
        QTest::newRow("every key after 100 KiB of comments")
            << notes + "UpdateServerBase=https://late.test/au/\nPublicKey=RWQlate\n"
                       "MaxArchiveSize=2048\n"
            << "https://late.test/au/"
            << "RWQlate" << qint64(2048);
    }
    void load()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, base);
        QFETCH(QString, key);
        QFETCH(qint64, most);
        TempFolder folder;
        if (!ini.isEmpty())
            folder.write(QStringLiteral("updater.ini"), ini);
        const Settings settings = Settings::load(folder.path());
        QCOMPARE(settings.bases.join(u' '), base);
        QCOMPARE(settings.publicKey, key);
        QCOMPARE(settings.maxArchiveSize, most);
    }

    // A base that is refused shows in the log's start line as written, with the reason.
    void refusedBaseIsLogged_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("said");
        QTest::newRow("no scheme")
            << QByteArray("UpdateServerBase=127.0.0.1:8080/au/\n")
            << QStringLiteral("UpdateServerBase (none: \"127.0.0.1:8080/au/\" is not an http:// "
                              "or https:// address)");
        QTest::newRow("another scheme")
            << QByteArray("UpdateServerBase=ftp://h/au/\n")
            << QStringLiteral("UpdateServerBase (none: \"ftp://h/au/\" is not an http:// or "
                              "https:// address)");
        QTest::newRow("a password holding a slash")
            << QByteArray("UpdateServerBase=http://jugador:se/creto@h/au/\n")
            << QStringLiteral("UpdateServerBase (none: \"http://h/au/\" is not an http:// or "
                              "https:// address)");
        QTest::newRow("no host") << QByteArray("UpdateServerBase=http:///au/\n")
                                 << QStringLiteral("UpdateServerBase (none: \"http:///au/\" names "
                                                   "no host)");
    }
    void refusedBaseIsLogged()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, said);
        TempFolder folder;
        folder.write(QStringLiteral("updater.ini"), ini);
        const Settings settings = Settings::load(folder.path());
        QCOMPARE(settings.bases.join(u' '), QString());
        QVERIFY2(settings.describe().contains(said), qPrintable(settings.describe()));
        QVERIFY(!settings.describe().contains(QStringLiteral("creto")));
    }

    // Past its first MiB the file is not read, not even the rest of the line the bound cuts;
    // the log says so, and where, naming that line by its key: its value may hold a password.
    void oversizedIniIsBoundedAndSaid()
    {
        const Settings defaults = Settings::compiledDefaults();
        QByteArray ini = "PublicKey=RWQearly\n";
        ini += QByteArray("; relleno\n").repeated(((1 << 20) - ini.size()) / 10);
        ini += "UpdateServerBase=https://jugador:secreto@cut.test/au/\nMaxArchiveSize=2048\n";
        TempFolder folder;
        folder.write(QStringLiteral("updater.ini"), ini);
        const Settings settings = Settings::load(folder.path());
        QCOMPARE(settings.publicKey, QStringLiteral("RWQearly"));
        QCOMPARE(settings.bases.join(u' '), defaults.bases.join(u' '));
        QCOMPARE(settings.maxArchiveSize, TransferLimits::kDefaultMaxArchiveSize);
        const QString said = settings.describe();
        QVERIFY2(said.contains(QStringLiteral("updater.ini holds %1 bytes").arg(ini.size())),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("(key \"UpdateServerBase\")")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("secreto")), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
