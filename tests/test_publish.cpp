#include "Publisher.h"
#include "support/StockMinisign.h"
#include "support/TempFolder.h"
#include "support/UpdateRig.h"
#include "support/WindowRig.h"
#include "support/ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// The operator's tool on a work folder: input archives, key files and the server folder srv/.
struct Operator
{
    Operator() { QDir().mkpath(server()); }

    QString path(const QString &name) const { return work.filePath(name); }
    QString server() const { return work.filePath(QStringLiteral("srv")); }
    // in<i>.zip, holding what update i installs.
    QString archive(int i)
    {
        const QString name = QStringLiteral("in%1.zip").arg(i);
        work.write(name, UpdateRig::archive(i));
        return path(name);
    }
    // <stem>.key and <stem>.pub
    Outcome keygen(const QString &stem, bool encrypt = false)
    {
        return publisher.keygen(path(stem + QStringLiteral(".key")),
                                path(stem + QStringLiteral(".pub")), encrypt);
    }
    // Publishes in<i>.zip with the secret key <stem>.key.
    Outcome add(int i, const QString &stem = QStringLiteral("k"))
    {
        return publisher.add(server(), archive(i), path(stem + QStringLiteral(".key")), 1);
    }
    Outcome check(const QString &stem = QStringLiteral("k"))
    {
        return publisher.check(server(), path(stem + QStringLiteral(".pub")));
    }
    QByteArray count() const { return work.read(QStringLiteral("srv/Num.txt")); }

    TempFolder work;
    QStringList printed;
    QByteArray password;
    Publisher publisher{[this](const QString &line) { printed << line; },
                        [this](bool, QString *) -> std::optional<QByteArray> { return password; }};
};

// How a publishing step is made to fail.
enum class Fault { HostileArchive, LinkInArchive, NotAZip, SignatureBlocked, CountNotANumber };

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    void roundTripThroughTheUpdater()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        const QString keyLine = op.printed.last();
        QVERIFY(keyLine.startsWith(QStringLiteral("PublicKey=RW")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(op.add(i).ok());
        QCOMPARE(op.count(), QByteArray("3"));
        QVERIFY(op.check().ok());

        // The real updater installs what was published, trusting the operator's key only.
        WindowRig rig;
        for (const QString &name : QDir(op.server()).entryList(QDir::Files))
            rig.server.serve(UpdateRig::serverPath(name),
                             op.work.read(QStringLiteral("srv/") + name));
        rig.services.settings.publicKey = keyLine.mid(int(qstrlen("PublicKey=")));
        rig.prompts.answers = {true, false};
        QVERIFY(rig.show());
        rig.clickCheck();
        QCOMPARE(rig.counter(), QByteArray("3"));
        QCOMPARE(rig.folder.read(QStringLiteral("data/file2.txt")), QByteArray("update 2"));
    }

    void encryptedKeyNeedsItsPassword()
    {
        Operator op;
        op.password = "correct horse";
        QVERIFY(op.keygen(QStringLiteral("e"), true).ok());
        op.password = "wrong";
        QVERIFY(!op.add(0, QStringLiteral("e")).ok());
        QVERIFY(!op.work.exists(QStringLiteral("srv/ACTUALIZACION0.zip")));
        op.password = "correct horse";
        QVERIFY(op.add(0, QStringLiteral("e")).ok());
        QCOMPARE(op.count(), QByteArray("1"));
    }

    void failedStepsLeaveTheCount_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("hostile archive") << Fault::HostileArchive;
        QTest::newRow("archive with a link") << Fault::LinkInArchive;
        QTest::newRow("not a zip") << Fault::NotAZip;
        QTest::newRow("signature cannot be written") << Fault::SignatureBlocked;
        QTest::newRow("Num.txt not a count") << Fault::CountNotANumber;
    }
    void failedStepsLeaveTheCount()
    {
        QFETCH(Fault, fault);
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        const QString input = op.archive(1);
        QByteArray countBefore = "1";
        switch (fault) {
        case Fault::HostileArchive:
            ZipFixture::write(input, {ZipFixture::file("../outside.txt", "x")});
            break;
        case Fault::LinkInArchive:
            ZipFixture::write(input, {ZipFixture::file("data/u1.txt", "update 1"),
                                      ZipFixture::symlink("data/copia.txt", "u1.txt")});
            break;
        case Fault::NotAZip:
            op.work.write(QStringLiteral("in1.zip"), "this is not a zip");
            break;
        case Fault::SignatureBlocked: // a crash between the archive and its signature
            QDir(op.server()).mkpath(QStringLiteral("ACTUALIZACION1.zip.minisig"));
            break;
        case Fault::CountNotANumber:
            op.work.write(QStringLiteral("srv/Num.txt"), countBefore = "1x");
            break;
        }
        QVERIFY(!op.publisher.add(op.server(), input, op.path(QStringLiteral("k.key")), 1).ok());
        QCOMPARE(op.count(), countBefore);
    }

    void checkFindsFaults()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        for (int i = 0; i < 4; ++i)
            QVERIFY(op.add(i).ok());
        // Archive 3 grown by a byte after signing: its signed size no longer matches.
        const QByteArray grown = op.work.read(QStringLiteral("srv/ACTUALIZACION3.zip")) + 'x';
        op.work.write(QStringLiteral("srv/ACTUALIZACION3.zip"), grown);
        // Archive 2's bytes moved into slot 1 with its own signature: bound to another name.
        op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip"),
                      op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip")));
        op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip.minisig"),
                      op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip.minisig")));
        op.printed.clear();
        QVERIFY(!op.check().ok());
        QVERIFY(op.printed.value(0).endsWith(QStringLiteral(": ok")));
        QVERIFY(op.printed.value(1).contains(QStringLiteral("FAULT")));
        QVERIFY(op.printed.value(2).endsWith(QStringLiteral(": ok")));
        QCOMPARE(op.printed.value(3),
                 QStringLiteral("ACTUALIZACION3.zip: FAULT: signed for %1 bytes, the file has %2")
                     .arg(grown.size() - 1)
                     .arg(grown.size()));
    }

    void interoperatesWithTheStockTool()
    {
        if (!StockMinisign::available())
            QSKIP("the stock minisign tool is not installed");
        Operator op;
        // Ours signs, the stock tool verifies.
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        QVERIFY(
            StockMinisign::run({"-Vm", "srv/ACTUALIZACION0.zip", "-p", "k.pub"}, op.work.path()));
        // ... with the archive's exact size among the signed fields.
        const QByteArray size =
            QByteArray::number(op.work.read(QStringLiteral("srv/ACTUALIZACION0.zip")).size());
        QVERIFY(op.work.read(QStringLiteral("srv/ACTUALIZACION0.zip.minisig"))
                    .contains("\tfile:ACTUALIZACION0.zip\tsize:" + size + "\thashed\n"));

        // The stock tool makes the key and signs; ours checks.
        QVERIFY(StockMinisign::run({"-G", "-W", "-p", "s.pub", "-s", "s.key"}, op.work.path()));
        TempFolder stock;
        QVERIFY(QFile::copy(op.archive(5), stock.filePath(QStringLiteral("ACTUALIZACION0.zip"))));
        QVERIFY(StockMinisign::run({QStringLiteral("-Sm"), QStringLiteral("ACTUALIZACION0.zip"),
                                    QStringLiteral("-s"), op.path(QStringLiteral("s.key"))},
                                   stock.path()));
        stock.write(QStringLiteral("Num.txt"), "1\n");
        QVERIFY(op.publisher.check(stock.path(), op.path(QStringLiteral("s.pub"))).ok());
        // And our add takes the stock tool's secret key.
        QVERIFY(op.add(1, QStringLiteral("s")).ok());
    }
};

QTEST_MAIN(TestPublish)
#include "test_publish.moc"
