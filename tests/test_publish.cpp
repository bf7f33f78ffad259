#include "ProgressLine.h"
#include "Publisher.h"
#include "support/LargeZip.h"
#include "support/StockMinisign.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UpdateRig.h"
#include "support/WindowRig.h"
#include "support/ZipFixture.h"

#include <QCryptographicHash>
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
                        [this](bool, QByteArray *given) {
                            *given = password;
                            return Outcome::success();
                        }};
};

const QString kTool = QString::fromUtf8(SORAVELLER_PUBLISH_EXE);
// What the operator's tool may hold at its peak, whatever the archive's size.
constexpr qint64 kMemoryBoundKiB = 64 * 1024;

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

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
        // The copy on its way in goes with the failure.
        QVERIFY(!op.work.exists(QStringLiteral("srv/.ACTUALIZACION1.zip.tmp")));
        if (fault == Fault::HostileArchive || fault == Fault::NotAZip)
            QVERIFY(!op.work.exists(QStringLiteral("srv/ACTUALIZACION1.zip")));
    }

    // An archive larger than the memory bound goes in and is checked through the real tool, with
    // its output as a script sees it: the final lines only.
    void largeArchiveInFlatMemory()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        const QString big = op.path(QStringLiteral("big.zip"));
        QVERIFY(LargeZip::write(big, 5, qint64(32) << 20));

        const ToolRun added =
            ToolRun::run(kTool, {QStringLiteral("add"), op.server(), big,
                                 QStringLiteral("--secret-key"), op.path(QStringLiteral("k.key"))});
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(added.out,
                 QByteArray("Published ACTUALIZACION0.zip (update 1); Num.txt now 1.\n"));
        QVERIFY2(added.peakKiB >= 0, "GNU time measures it (scripts/install-deps installs it)");
        QVERIFY2(added.peakKiB < kMemoryBoundKiB,
                 qPrintable(QStringLiteral("add peaked at %1 KiB").arg(added.peakKiB)));
        QCOMPARE(sha256Of(op.path(QStringLiteral("srv/ACTUALIZACION0.zip"))), sha256Of(big));

        const ToolRun checked =
            ToolRun::run(kTool, {QStringLiteral("check"), op.server(),
                                 QStringLiteral("--public-key"), op.path(QStringLiteral("k.pub"))});
        QCOMPARE(checked.exitCode, 0);
        QCOMPARE(checked.out, QByteArray("ACTUALIZACION0.zip: ok\nNum.txt: 1; 0 fault(s).\n"));
        QVERIFY2(checked.peakKiB >= 0, "GNU time measures it (scripts/install-deps installs it)");
        QVERIFY2(checked.peakKiB < kMemoryBoundKiB,
                 qPrintable(QStringLiteral("check peaked at %1 KiB").arg(checked.peakKiB)));
    }

    void progressOnlyOnATerminal()
    {
        constexpr qint64 MiB = 1 << 20;
        qint64 now = 0;
        QByteArray screen;
        const auto sink = [&screen](const QByteArray &bytes) { screen += bytes; };
        const auto clock = [&now] { return now; };

        // Off a terminal: the final lines and nothing else, however long the work.
        ProgressLine off(false, sink, 80, clock);
        off.show(QStringLiteral("adding ACTUALIZACION0.zip"), 0, 512 * MiB);
        now = 5000;
        off.show(QStringLiteral("adding ACTUALIZACION0.zip"), 256 * MiB, 512 * MiB);
        off.print(QStringLiteral("Published"));
        QCOMPARE(screen, QByteArray("Published\n"));

        // On one: nothing within the first second, then done of total and the rate, in place.
        screen.clear();
        now = 0;
        ProgressLine on(true, sink, 80, clock);
        on.show(QStringLiteral("adding ACTUALIZACION0.zip"), 0, 512 * MiB);
        now = 900;
        on.show(QStringLiteral("adding ACTUALIZACION0.zip"), 100 * MiB, 512 * MiB);
        QVERIFY(screen.isEmpty());
        now = 2000;
        on.show(QStringLiteral("adding ACTUALIZACION0.zip"), 256 * MiB, 512 * MiB);
        QCOMPARE(screen, QByteArray("\r\033[Kadding ACTUALIZACION0.zip: 256.0 of 512.0 MiB, "
                                    "128.0 MiB/s"));
        // A line of its own wipes it first.
        screen.clear();
        on.print(QStringLiteral("Published"));
        QCOMPARE(screen, QByteArray("\r\033[KPublished\n"));
        // New work has its own second; a slow download shows its rate in KiB/s.
        screen.clear();
        on.show(QStringLiteral("downloading ACTUALIZACION1.zip"), 0, 0);
        now = 2500;
        on.show(QStringLiteral("downloading ACTUALIZACION1.zip"), 64 * 1024, 0);
        QVERIFY(screen.isEmpty());
        now = 4000;
        on.show(QStringLiteral("downloading ACTUALIZACION1.zip"), 260 * 1024, 0);
        QCOMPARE(screen, QByteArray("\r\033[Kdownloading ACTUALIZACION1.zip: 0.3 MiB, 130 KiB/s"));
        // Cut to the terminal's width: a wrapped line could not be redrawn in place.
        screen.clear();
        ProgressLine narrow(true, sink, 20, clock);
        narrow.show(QStringLiteral("checking ACTUALIZACION2.zip"), 0, MiB);
        now = 6000;
        narrow.show(QStringLiteral("checking ACTUALIZACION2.zip"), MiB, MiB);
        QCOMPARE(screen, QByteArray("\r\033[Kchecking ACTUALIZAC"));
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
