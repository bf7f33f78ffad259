#include "Publisher.h"
#include "support/FakeServices.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"
#include "support/ZipFixture.h"
#include "transfer/Transfer.h"
#include "update/Services.h"
#include "window/Soravel.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

struct Operator
{
    TempFolder work;
    QStringList printed;
    QByteArray password;
    Publisher publisher{[this](const QString &line) { printed << line; },
                        [this](bool, QString *) -> std::optional<QByteArray> { return password; }};

    QString path(const QString &name) const { return work.filePath(name); }
    QString server() const { return work.filePath(QStringLiteral("srv")); }
    QString archive(int i)
    {
        const QString file = path(QStringLiteral("in%1.zip").arg(i));
        ZipFixture::write(file, {ZipFixture::file("data/u" + QByteArray::number(i) + ".txt",
                                                  "update " + QByteArray::number(i))});
        return file;
    }
    QByteArray count() const { return work.read(QStringLiteral("srv/Num.txt")); }
};

bool haveMinisign()
{
    return !QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty();
}

} // namespace

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    void roundTripThroughTheUpdater()
    {
        Operator op;
        QDir().mkpath(op.server());
        QVERIFY(op.publisher.keygen(op.path(QStringLiteral("k.key")), op.path(QStringLiteral("k.pub")),
                                    false).ok());
        const QString keyLine = op.printed.last();
        QVERIFY(keyLine.startsWith(QStringLiteral("PublicKey=RW")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(op.publisher.add(op.server(), op.archive(i), op.path(QStringLiteral("k.key")), 1)
                        .ok());
        QCOMPARE(op.count(), QByteArray("3"));
        QVERIFY(op.publisher.check(op.server(), op.path(QStringLiteral("k.pub"))).ok());

        // The real updater installs what was published.
        LoopbackHttpServer server;
        for (const QString &name : QDir(op.server()).entryList(QDir::Files))
            server.serve("/au/" + name.toLatin1(), op.work.read(QStringLiteral("srv/") + name));
        QNetworkAccessManager network;
        Transfer transfer(network);
        ScriptedPrompts prompts;
        prompts.answers = {true, false};
        RecordingProgramEnd programEnd;
        RecordingLauncher launcher;
        TempFolder game;
        Services services{prompts, programEnd, launcher, transfer, game.path(), {}};
        services.settings.updateServerBase = server.base();
        services.settings.publicKey = keyLine.mid(int(qstrlen("PublicKey=")));
        Soravel window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("Image1")), Qt::LeftButton);
        QCOMPARE(game.read(QStringLiteral("INIT/Actualizaciones.dat")), QByteArray("3"));
        QCOMPARE(game.read(QStringLiteral("data/u2.txt")), QByteArray("update 2"));
    }

    void encryptedKeyNeedsItsPassword()
    {
        Operator op;
        QDir().mkpath(op.server());
        op.password = "correct horse";
        QVERIFY(op.publisher.keygen(op.path(QStringLiteral("e.key")), op.path(QStringLiteral("e.pub")),
                                    true).ok());
        op.password = "wrong";
        QVERIFY(!op.publisher.add(op.server(), op.archive(0), op.path(QStringLiteral("e.key")), 1).ok());
        QVERIFY(!op.work.exists(QStringLiteral("srv/ACTUALIZACION0.zip")));
        op.password = "correct horse";
        QVERIFY(op.publisher.add(op.server(), op.archive(0), op.path(QStringLiteral("e.key")), 1).ok());
        QCOMPARE(op.count(), QByteArray("1"));
    }

    void failedStepsLeaveTheCount_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("hostile archive") << "hostile";
        QTest::newRow("archive with a link") << "link";
        QTest::newRow("not a zip") << "garbage";
        QTest::newRow("signature cannot be written") << "sigblocked";
        QTest::newRow("Num.txt not a count") << "badcount";
    }
    void failedStepsLeaveTheCount()
    {
        QFETCH(QString, fault);
        Operator op;
        QDir().mkpath(op.server());
        QVERIFY(op.publisher.keygen(op.path(QStringLiteral("k.key")), op.path(QStringLiteral("k.pub")),
                                    false).ok());
        QVERIFY(op.publisher.add(op.server(), op.archive(0), op.path(QStringLiteral("k.key")), 1).ok());
        QString input = op.archive(1);
        QByteArray countBefore = "1";
        if (fault == u"hostile")
            ZipFixture::write(input, {ZipFixture::file("../outside.txt", "x")});
        else if (fault == u"link")
            ZipFixture::write(input, {ZipFixture::file("data/u1.txt", "update 1"),
                                      ZipFixture::symlink("data/copia.txt", "u1.txt")});
        else if (fault == u"garbage")
            op.work.write(QStringLiteral("in1.zip"), "this is not a zip");
        else if (fault == u"sigblocked") // a crash between the archive and its signature
            QDir(op.server()).mkpath(QStringLiteral("ACTUALIZACION1.zip.minisig"));
        else
            op.work.write(QStringLiteral("srv/Num.txt"), countBefore = "1x");
        QVERIFY(!op.publisher.add(op.server(), input, op.path(QStringLiteral("k.key")), 1).ok());
        QCOMPARE(op.count(), countBefore);
    }

    void checkFindsFaults()
    {
        Operator op;
        QDir().mkpath(op.server());
        QVERIFY(op.publisher.keygen(op.path(QStringLiteral("k.key")), op.path(QStringLiteral("k.pub")),
                                    false).ok());
        for (int i = 0; i < 3; ++i)
            QVERIFY(op.publisher.add(op.server(), op.archive(i), op.path(QStringLiteral("k.key")), 1)
                        .ok());
        // Archive 2's bytes moved into slot 1 with its own signature: bound to another name.
        op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip"),
                      op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip")));
        op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip.minisig"),
                      op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip.minisig")));
        op.printed.clear();
        QVERIFY(!op.publisher.check(op.server(), op.path(QStringLiteral("k.pub"))).ok());
        QVERIFY(op.printed.value(0).endsWith(QStringLiteral(": ok")));
        QVERIFY(op.printed.value(1).contains(QStringLiteral("FAULT")));
        QVERIFY(op.printed.value(2).endsWith(QStringLiteral(": ok")));
    }

    void interoperatesWithTheStockTool()
    {
        if (!haveMinisign())
            QSKIP("the stock minisign tool is not installed");
        Operator op;
        QDir().mkpath(op.server());
        // Ours signs, the stock tool verifies.
        QVERIFY(op.publisher.keygen(op.path(QStringLiteral("k.key")), op.path(QStringLiteral("k.pub")),
                                    false).ok());
        QVERIFY(op.publisher.add(op.server(), op.archive(0), op.path(QStringLiteral("k.key")), 1).ok());
        QProcess verify;
        verify.start(QStringLiteral("minisign"),
                     {QStringLiteral("-Vm"), op.path(QStringLiteral("srv/ACTUALIZACION0.zip")),
                      QStringLiteral("-p"), op.path(QStringLiteral("k.pub"))});
        QVERIFY(verify.waitForFinished(20000));
        QCOMPARE(verify.exitCode(), 0);

        // The stock tool makes the key and signs; ours checks.
        QProcess generate;
        generate.start(QStringLiteral("minisign"),
                       {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                        op.path(QStringLiteral("s.pub")), QStringLiteral("-s"),
                        op.path(QStringLiteral("s.key"))});
        QVERIFY(generate.waitForFinished(20000));
        QCOMPARE(generate.exitCode(), 0);
        TempFolder stock;
        const QString target = stock.filePath(QStringLiteral("ACTUALIZACION0.zip"));
        QFile::copy(op.archive(5), target);
        QProcess sign;
        sign.start(QStringLiteral("minisign"), {QStringLiteral("-Sm"), target, QStringLiteral("-s"),
                                                op.path(QStringLiteral("s.key"))});
        QVERIFY(sign.waitForFinished(20000));
        QCOMPARE(sign.exitCode(), 0);
        stock.write(QStringLiteral("Num.txt"), "1\n");
        QVERIFY(op.publisher.check(stock.path(), op.path(QStringLiteral("s.pub"))).ok());
        // And our add takes the stock tool's secret key.
        QVERIFY(op.publisher.add(op.server(), op.archive(1), op.path(QStringLiteral("s.key")), 1)
                    .ok());
    }
};

QTEST_MAIN(TestPublish)
#include "test_publish.moc"
