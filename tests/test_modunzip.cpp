/*
 * Runs ModUnZip::Unzip on archives and signatures built in memory, with a temporary folder
 * standing for the application folder. A test saves the archive, describes it in a FetchedUpdate,
 * and hands ModUnZip a callback that records the boxes it would show. Three endings are told
 * apart: a refused signature gives ErrorKind::Signature and one box, an unusable archive gives
 * ErrorKind::Archive and no box, and a good one is extracted silently. Folder listings taken
 * before and after the call show whether a refusal or failure left anything behind.
 */
#include "formats/Minisign.h"
#include "install/ModUnZip.h"
#include "support/FakeServices.h"
#include "support/SigningFixture.h"
#include "support/TempFolder.h"
#include "support/VerdictText.h"
#include "support/ZipFixture.h"

#include <QDir>
#include <QTest>

namespace {

const QString kName = QStringLiteral("ACTUALIZACION7.zip");
const QString kSignatureName = QStringLiteral("ACTUALIZACION7.zip.minisig");

// The map entry reads "mapa nuevo" where the tests put "mapa viejo" on disk beforehand, so its
// content tells whether extraction took place.
QByteArray goodArchive()
{
    return ZipFixture::build({ZipFixture::file("data/map1.dat", "mapa nuevo"),
                              ZipFixture::file("Torvessa.ini", "[juego]")});
}

// What a fetch hands on: the archive saved in the application folder, and the signature as the
// server sent it (null: none came). knownHash stands for the hash taken during the download.
FetchedUpdate fetched(const TempFolder &app, const QString &name, const QByteArray &archive,
                      const QByteArray &signature, const QByteArray &knownHash = {})
{
    // A null archive saves no file, yet the update still carries the path where it would have
    // been.
    if (!archive.isNull())
        app.write(name, archive);
    // The values go in by position, and name and path are both strings, so swapping them would
    // still compile. The signature starts as nullopt and stays so for a null array; an empty array
    // that is not null would count as a signature.
    FetchedUpdate update{Outcome::success(), name, app.filePath(name), knownHash, std::nullopt};
    if (!signature.isNull())
        update.signature = signature;
    return update;
}

// The callback keeps a reference, so the prompts must outlive the ModUnZip that holds it. The
// tests declare them in that order.
ModUnZip::WarningBox warnVia(ScriptedPrompts &prompts)
{
    return [&prompts](const QString &prompt) { prompts.warn(prompt); };
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestModUnZip : public QObject
{
    Q_OBJECT

private slots:
    void refusedArchiveShowsOneBoxAndWritesNothing_data();
    void refusedArchiveShowsOneBoxAndWritesNothing();
    void authenticArchiveIsExtracted();
    void damagedOrMissingArchiveFailsWithoutBox_data();
    void damagedOrMissingArchiveFailsWithoutBox();
    void callsShareNothing();
};

// Each row departs from one valid set (the publisher's key, archive and signature, with no known
// hash) in a single value, so the verdict can only come from that value.
void TestModUnZip::refusedArchiveShowsOneBoxAndWritesNothing_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("knownHash");
    QTest::addColumn<Minisign::Verdict>("verdict");
    QTest::addColumn<QStringList>("logNames"); // what the log's line names beyond the box's text

    const SigningFixture publisher;
    const SigningFixture stranger;
    const QByteArray key = publisher.publicKeyLine();
    const QByteArray archive = goodArchive();
    // The trusted comment ties the signature to an update's name, which is what the last row turns
    // on.
    const QByteArray comment = SigningFixture::trustedCommentFor(kName.toUtf8());
    const QByteArray good = publisher.sign(archive, comment);

    QTest::newRow("no key configured") << QByteArray() << archive << good << QByteArray()
                                       << Minisign::Verdict::NoKey << QStringList();
    QTest::newRow("signature missing") << key << archive << QByteArray() << QByteArray()
                                       << Minisign::Verdict::SignatureMissing << QStringList();
    // A signature did arrive here, but it stops after its first line, so the verdict differs from
    // that of the row above.
    QTest::newRow("malformed signature")
        << key << archive << QByteArray("untrusted comment: x\n") << QByteArray()
        << Minisign::Verdict::MalformedSignature << QStringList();
    QTest::newRow("signed by another key") << key << archive << stranger.sign(archive, comment)
                                           << QByteArray() << Minisign::Verdict::OtherKey
                                           << QStringList{Minisign::keyIdText(stranger.keyId()),
                                                          Minisign::keyIdText(publisher.keyId())};
    // The replacement is itself a well-formed ZIP, so only the signature check can refuse it.
    QTest::newRow("tampered archive")
        << key << ZipFixture::build({ZipFixture::file("data/map1.dat", "mapa falso")}) << good
        << QByteArray() << Minisign::Verdict::Mismatch << QStringList();
    // Archive and signature agree here; the refusal must come from the hash handed over with the
    // update.
    QTest::newRow("download's hash disagrees")
        << key << archive << good << Minisign::blake2b512("otra cosa")
        << Minisign::Verdict::Mismatch << QStringList();
    // The publisher's signature covers these very bytes, but its comment names update 6 while the
    // archive is fetched as update 7.
    QTest::newRow("signed for another update")
        << key << archive
        << publisher.sign(archive, SigningFixture::trustedCommentFor("ACTUALIZACION6.zip"))
        << QByteArray() << Minisign::Verdict::OtherFile << QStringList();
}

void TestModUnZip::refusedArchiveShowsOneBoxAndWritesNothing()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, knownHash);
    QFETCH(Minisign::Verdict, verdict);
    QFETCH(QStringList, logNames);

    TempFolder app;
    app.write(QStringLiteral("data/map1.dat"), "mapa viejo");
    const FetchedUpdate update = fetched(app, kName, archive, signature, knownHash);
    // Taken after fetched() has saved the archive, so the archive belongs to the expected listing.
    const QStringList before = app.listing();
    ScriptedPrompts prompts;

    ModUnZip unzip(app.path(), TrustedKeys(QString::fromUtf8(key)), warnVia(prompts));
    const Outcome outcome = unzip.Unzip(update);

    QCOMPARE(outcome.kind, ErrorKind::Signature);
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].kind, QStringLiteral("warn"));
    QCOMPARE(prompts.shown[0].prompt, QStringLiteral("Unzip: ") + Minisign::describe(verdict));
    // The log's line starts as the box does, and names what the operator needs to act.
    QVERIFY(outcome.message.startsWith(Minisign::describe(verdict)));
    for (const QString &name : logNames)
        QVERIFY2(outcome.message.contains(name), qPrintable(outcome.message));
    QCOMPARE(app.listing(), before);
    // The listing holds names only; an overwritten map would show up just here.
    QCOMPARE(app.read(QStringLiteral("data/map1.dat")), QByteArray("mapa viejo"));
}

void TestModUnZip::authenticArchiveIsExtracted()
{
    const SigningFixture publisher;
    TempFolder app;
    TempFolder elsewhere;
    // The spelling differs on purpose from the archive's "data/map1.dat". The new content is
    // expected under the existing name, even where the file system tells case apart.
    app.write(QStringLiteral("Data/Map1.dat"), "mapa viejo");
    const QByteArray archive = goodArchive();
    const FetchedUpdate update =
        fetched(app, kName, archive,
                publisher.sign(archive, SigningFixture::trustedCommentFor(kName.toUtf8())),
                Minisign::blake2b512(archive));
    // The archive is found by its place in the application folder, not the current folder.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    ScriptedPrompts prompts;

    ModUnZip unzip(app.path(), TrustedKeys(QString::fromUtf8(publisher.publicKeyLine())), warnVia(prompts));
    const Outcome outcome = unzip.Unzip(update);
    // Put back before the checks, because a failing QVERIFY or QCOMPARE returns at once and would
    // leave later tests in the wrong folder.
    QDir::setCurrent(previous);

    QVERIFY2(outcome.ok(), qPrintable(outcome.message));
    QVERIFY(prompts.shown.isEmpty());
    QCOMPARE(app.read(QStringLiteral("Data/Map1.dat")), QByteArray("mapa nuevo"));
    QCOMPARE(app.read(QStringLiteral("Torvessa.ini")), QByteArray("[juego]"));
    QCOMPARE(app.read(kName), archive);   // the archive stays
    QVERIFY(!app.exists(kSignatureName)); // the signature lived in memory only
    QVERIFY(elsewhere.listing().isEmpty());
}

void TestModUnZip::damagedOrMissingArchiveFailsWithoutBox_data()
{
    QTest::addColumn<QByteArray>("archive"); // null: no archive at all
    QTest::addColumn<bool>("withSignature");

    // The signature is absent too, yet the expected kind is Archive, so the missing file has to be
    // noticed before the missing signature.
    QTest::newRow("archive missing") << QByteArray() << false;
    QTest::newRow("signed, but not a ZIP") << QByteArray("no es un zip") << true;
    QByteArray truncated = goodArchive();
    // A ZIP ends with its end record, 22 bytes when it has no comment, so cutting 30 bytes removes
    // it.
    truncated.chop(30);
    QTest::newRow("signed, but truncated") << truncated << true;
    // The harmless entry comes first. An extraction that wrote entries as it met them would leave
    // bueno.txt behind and change the listing.
    QTest::newRow("signed, but climbs out of the folder")
        << ZipFixture::build(
               {ZipFixture::file("bueno.txt", "b"), ZipFixture::file("../fuera.txt", "x")})
        << true;
}

void TestModUnZip::damagedOrMissingArchiveFailsWithoutBox()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, withSignature);

    const SigningFixture publisher;
    // The application folder lies one level down, so "../fuera.txt" would land in outer, where the
    // listing can see it.
    TempFolder outer;
    QVERIFY(QDir(outer.path()).mkdir(QStringLiteral("app")));
    const QString appPath = outer.filePath(QStringLiteral("app"));
    if (!archive.isNull())
        outer.write(QStringLiteral("app/") + kName, archive);
    FetchedUpdate update{Outcome::success(), kName, QDir(appPath).filePath(kName), {}, {}};
    // The damaged bytes themselves are signed, so the signature holds and the failure comes from
    // reading the ZIP.
    if (withSignature)
        update.signature =
            publisher.sign(archive, SigningFixture::trustedCommentFor(kName.toUtf8()));
    const QStringList before = outer.listing();
    ScriptedPrompts prompts;

    ModUnZip unzip(appPath, TrustedKeys(QString::fromUtf8(publisher.publicKeyLine())), warnVia(prompts));
    const Outcome outcome = unzip.Unzip(update);

    QCOMPARE(outcome.kind, ErrorKind::Archive);
    QVERIFY(!outcome.message.isEmpty());
    QVERIFY(prompts.shown.isEmpty());
    QCOMPARE(outer.listing(), before);
}

void TestModUnZip::callsShareNothing()
{
    const SigningFixture publisher;
    TempFolder app;
    const QString first = QStringLiteral("ACTUALIZACION1.zip");
    const QString second = QStringLiteral("ACTUALIZACION2.zip");
    const QByteArray hostile = ZipFixture::build({ZipFixture::file("uno.txt", "1")});
    const QByteArray fine = ZipFixture::build({ZipFixture::file("dos.txt", "2")});
    // The first is genuine but published under the wrong number.
    const FetchedUpdate misnumbered =
        fetched(app, first, hostile,
                publisher.sign(hostile, SigningFixture::trustedCommentFor("ACTUALIZACION0.zip")));
    const FetchedUpdate genuine =
        fetched(app, second, fine,
                publisher.sign(fine, SigningFixture::trustedCommentFor(second.toUtf8())));
    ScriptedPrompts prompts;
    // One object serves both calls, the refused one first, so a verdict or state kept from it
    // would spoil the second.
    ModUnZip unzip(app.path(), TrustedKeys(QString::fromUtf8(publisher.publicKeyLine())), warnVia(prompts));

    QCOMPARE(unzip.Unzip(misnumbered).kind, ErrorKind::Signature);
    QVERIFY(unzip.Unzip(genuine).ok());
    // Counted after both calls: the refusal showed its box and the extraction added none.
    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY(!app.exists(QStringLiteral("uno.txt")));
    QCOMPARE(app.read(QStringLiteral("dos.txt")), QByteArray("2"));
}

// No GUI application is needed, since warnings go to the callback. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestModUnZip)
#include "test_modunzip.moc"
