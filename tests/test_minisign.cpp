#include "formats/Minisign.h"
#include "support/PseudoRandom.h"
#include "support/SigningFixture.h"
#include "support/StockMinisign.h"
#include "support/TempFolder.h"
#include "support/VerdictText.h"

#include <QTest>

using Minisign::Verdict;

namespace {

const QString kArchive = QStringLiteral("ACTUALIZACION4.zip");
const QByteArray kArchiveBytes = QByteArrayLiteral("ACTUALIZACION4.zip");

QByteArray replaced(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    return text.replace(from, to);
}

QByteArray withoutLine(const QByteArray &text, int index)
{
    QList<QByteArray> lines = text.split('\n');
    lines.removeAt(index);
    return lines.join('\n');
}

QByteArray lineChanged(const QByteArray &text, int index, const QByteArray &line)
{
    QList<QByteArray> lines = text.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

} // namespace

class TestMinisign : public QObject
{
    Q_OBJECT

private slots:
    void verification_data();
    void verification();
    void everyCorruptionIsRefused();
    void linesEndAsTheStockToolReadsThem_data();
    void linesEndAsTheStockToolReadsThem();
    void base64IsStrict_data();
    void base64IsStrict();
    void stockSignatureVerifies();
};

void TestMinisign::verification_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("signature"); // null: no signature file at all
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("knownHash");
    QTest::addColumn<Verdict>("verdict");

    const SigningFixture publisher;
    const SigningFixture stranger;
    const QByteArray key = publisher.publicKeyLine();
    const QByteArray content = QByteArrayLiteral("PK\x03\x04 contenido de la actualización");
    const QByteArray large = pseudoRandom(2500000); // several reads of the hashing buffer
    const QByteArray comment = SigningFixture::trustedCommentFor(kArchiveBytes);
    const QByteArray good = publisher.sign(content, comment);
    const QByteArray legacy =
        publisher.sign(content, SigningFixture::trustedCommentFor(kArchiveBytes, false), "Ed");

    QTest::newRow("good ED") << key << good << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("good Ed") << key << legacy << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("good ED, large archive")
        << key << publisher.sign(large, comment) << large << QByteArray() << Verdict::Authentic;
    QTest::newRow("good Ed, large archive") << key << publisher.sign(large, comment, "Ed") << large
                                            << QByteArray() << Verdict::Authentic;
    QTest::newRow("good, CRLF line ends")
        << key << replaced(good, "\n", "\r\n") << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("good, several CRs before each line end")
        << key << replaced(good, "\n", "\r\r\r\n") << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("lines ended by CR alone") << key << replaced(good, "\n", "\r") << content
                                             << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("good, no final line end")
        << key << good.chopped(1) << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("good, key given as .pub file")
        << publisher.publicKeyFile() << good << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("good, hash known from the download")
        << key << good << content << Minisign::blake2b512(content) << Verdict::Authentic;
    QTest::newRow("known hash stands in for the file")
        << key << good << content << Minisign::blake2b512("other") << Verdict::Mismatch;

    QTest::newRow("other key") << key << stranger.sign(content, comment) << content << QByteArray()
                               << Verdict::OtherKey;
    QTest::newRow("other key under our key id")
        << key << stranger.sign(content, comment, "ED", publisher.keyId()) << content
        << QByteArray() << Verdict::Mismatch;
    QTest::newRow("tampered archive (ED)")
        << key << good << content + 'x' << QByteArray() << Verdict::Mismatch;
    QTest::newRow("tampered archive (Ed)")
        << key << legacy << content + 'x' << QByteArray() << Verdict::Mismatch;
    QTest::newRow("tampered trusted comment")
        << key << replaced(good, "timestamp:1700000000", "timestamp:1800000000") << content
        << QByteArray() << Verdict::Mismatch;
    QTest::newRow("file name changed in trusted comment")
        << key << replaced(good, "file:ACTUALIZACION4", "file:ACTUALIZACION5") << content
        << QByteArray() << Verdict::Mismatch;
    QTest::newRow("signed for another file")
        << key << publisher.sign(content, SigningFixture::trustedCommentFor("ACTUALIZACION3.zip"))
        << content << QByteArray() << Verdict::OtherFile;
    QTest::newRow("signed name with a suffix")
        << key
        << publisher.sign(content, SigningFixture::trustedCommentFor("ACTUALIZACION4.zip.old"))
        << content << QByteArray() << Verdict::OtherFile;
    QTest::newRow("no file field") << key << publisher.sign(content, "release 4") << content
                                   << QByteArray() << Verdict::OtherFile;
    QTest::newRow("file field twice")
        << key << publisher.sign(content, "file:ACTUALIZACION4.zip\tfile:ACTUALIZACION3.zip")
        << content << QByteArray() << Verdict::OtherFile;

    QTest::newRow("unknown algorithm") << key << publisher.sign(content, comment, "Ex") << content
                                       << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("signature line truncated")
        << key << lineChanged(good, 1, good.split('\n')[1].chopped(4)) << content << QByteArray()
        << Verdict::MalformedSignature;
    QTest::newRow("global signature garbled")
        << key << lineChanged(good, 3, "*" + good.split('\n')[3].mid(1)) << content << QByteArray()
        << Verdict::MalformedSignature;
    QTest::newRow("trusted comment line missing")
        << key << withoutLine(good, 2) << content << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("lines swapped")
        << key << lineChanged(lineChanged(good, 1, good.split('\n')[3]), 3, good.split('\n')[1])
        << content << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("trailing garbage") << key << good + "junk\n"
                                      << content << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("empty signature file")
        << key << QByteArray("") << content << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("binary signature file")
        << key << pseudoRandom(400) << content << QByteArray() << Verdict::MalformedSignature;
    QTest::newRow("signature missing")
        << key << QByteArray() << content << QByteArray() << Verdict::SignatureMissing;

    // Several keys, as while the publisher moves to a new key: any one of them verifies.
    const QByteArray strangerKey = stranger.publicKeyLine();
    QTest::newRow("two keys, signed by the second")
        << strangerKey + ' ' + key << good << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("two keys on tab and line breaks")
        << key + "\t\r\n " + strangerKey << stranger.sign(content, comment) << content
        << QByteArray() << Verdict::Authentic;
    QTest::newRow("two keys, signed by neither")
        << strangerKey + ' ' + SigningFixture().publicKeyLine() << good << content << QByteArray()
        << Verdict::OtherKey;
    QTest::newRow("a slip in one key leaves the other verifying")
        << key.left(40) + ' ' + key << good << content << QByteArray() << Verdict::Authentic;
    QTest::newRow("another key's signature under a listed key id")
        << strangerKey + ' ' + key << stranger.sign(content, comment, "ED", publisher.keyId())
        << content << QByteArray() << Verdict::Mismatch;
    QTest::newRow("no word a key") << key.left(40) + ' ' + key.mid(40) << good << content
                                   << QByteArray() << Verdict::MalformedKey;

    QTest::newRow("empty key") << QByteArray() << good << content << QByteArray() << Verdict::NoKey;
    QTest::newRow("blank key") << QByteArray(" \r\n\t") << good << content << QByteArray()
                               << Verdict::NoKey;
    QTest::newRow("truncated key")
        << key.left(40) << good << content << QByteArray() << Verdict::MalformedKey;
    QTest::newRow("signature given as key")
        << good.split('\n')[1] << good << content << QByteArray() << Verdict::MalformedKey;
}

void TestMinisign::verification()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, knownHash);
    QFETCH(Verdict, verdict);

    TempFolder folder;
    folder.write(kArchive, archive);
    const QString signaturePath = folder.filePath(kArchive + QStringLiteral(".minisig"));
    if (!signature.isNull())
        folder.write(kArchive + QStringLiteral(".minisig"), signature);

    QCOMPARE(Minisign::verifyFile(QString::fromUtf8(key), folder.filePath(kArchive), signaturePath,
                                  kArchive, knownHash),
             verdict);
    // The in-memory form reaches the same verdict wherever it applies.
    if (!signature.isNull() && knownHash.isEmpty())
        QCOMPARE(Minisign::verifyBytes(key, signature, archive, kArchive), verdict);
}

void TestMinisign::everyCorruptionIsRefused()
{
    const SigningFixture publisher;
    const QByteArray key = publisher.publicKeyLine();
    const QByteArray content = pseudoRandom(1000);
    const QByteArray good =
        publisher.sign(content, SigningFixture::trustedCommentFor(kArchiveBytes));
    QCOMPARE(Minisign::verifyBytes(key, good, content, kArchive), Verdict::Authentic);

    // The untrusted comment's text is, by design, covered by nothing.
    const qsizetype freeFrom = QByteArrayLiteral("untrusted comment: ").size();
    const qsizetype freeTo = good.indexOf('\n');
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray changed = good;
        changed[i] = char(changed[i] ^ 0x01);
        const Verdict verdict = Minisign::verifyBytes(key, changed, content, kArchive);
        if (i >= freeFrom && i < freeTo)
            QCOMPARE(verdict, Verdict::Authentic);
        else
            QVERIFY2(verdict != Verdict::Authentic, qPrintable(QStringLiteral("byte %1").arg(i)));
    }
    // Only the final line end may go.
    for (qsizetype size = 0; size < good.size() - 1; ++size) {
        QVERIFY2(Minisign::verifyBytes(key, good.left(size), content, kArchive) !=
                     Verdict::Authentic,
                 qPrintable(QStringLiteral("cut at %1").arg(size)));
    }
}

// The trusted comment line is where a difference would count: what it reads as is what the
// global signature must cover and where the signed file name is looked for.
void TestMinisign::linesEndAsTheStockToolReadsThem_data()
{
    QTest::addColumn<QByteArray>("publicKeyFile");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");

    const SigningFixture publisher;
    const QByteArray key = publisher.publicKeyFile();
    const QByteArray good = publisher.sign(QByteArrayLiteral("contenido"),
                                           SigningFixture::trustedCommentFor(kArchiveBytes));
    const QByteArray comment = good.split('\n')[2];
    auto commentEnding = [&](const char *ending) {
        return replaced(good, comment + '\n', comment + ending);
    };
    QTest::newRow("LF") << key << good << true;
    QTest::newRow("CR LF") << key << commentEnding("\r\n") << true;
    QTest::newRow("several CRs before the LF") << key << commentEnding("\r\r\r\n") << true;
    QTest::newRow("text after a CR, not signed")
        << key << commentEnding("\r\tfile:ACTUALIZACION9.zip\n") << true;
    QTest::newRow("CR alone ends no line") << key << replaced(good, "\n", "\r") << false;
}

void TestMinisign::linesEndAsTheStockToolReadsThem()
{
    QFETCH(QByteArray, publicKeyFile);
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    const QByteArray comment = SigningFixture::trustedCommentFor(kArchiveBytes);
    const QByteArray content = QByteArrayLiteral("contenido");

    const auto parsed = Minisign::parseSignature(file);
    QCOMPARE(parsed.has_value(), accepted);
    QCOMPARE(Minisign::verifyBytes(publicKeyFile, file, content, kArchive) == Verdict::Authentic,
             accepted);
    if (accepted)
        QCOMPARE(parsed->trustedComment, comment);

    if (!StockMinisign::available())
        QSKIP("the minisign tool is not installed");
    TempFolder folder;
    folder.write(kArchive, content);
    folder.write(kArchive + QStringLiteral(".minisig"), file);
    folder.write(QStringLiteral("editor.pub"), publicKeyFile);
    QByteArray said;
    QCOMPARE(StockMinisign::run({"-V", "-p", "editor.pub", "-m", "ACTUALIZACION4.zip"},
                                folder.path(), {}, &said),
             accepted);
    if (accepted)
        QVERIFY2(said.contains("Trusted comment: " + comment), said.constData());
}

void TestMinisign::base64IsStrict_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("valid");

    QTest::newRow("canonical") << QByteArray("/+/+") << 3 << true;
    QTest::newRow("canonical with padding") << QByteArray("AAE=") << 2 << true;
    QTest::newRow("byte above 0x7F standing for /") << QByteArray("\xEF+/+") << 3 << false;
    QTest::newRow("padding missing") << QByteArray("AAE") << 2 << false;
    QTest::newRow("padding bits set") << QByteArray("AAF=") << 2 << false;
    QTest::newRow("inner blank") << QByteArray("AA EC") << 3 << false;
    QTest::newRow("trailing line feed") << QByteArray("AAEC\n") << 3 << false;
    QTest::newRow("longer than asked") << QByteArray("AAECAwQF") << 3 << false;
    QTest::newRow("shorter than asked") << QByteArray("AAEC") << 6 << false;
}

void TestMinisign::base64IsStrict()
{
    QFETCH(QByteArray, text);
    QFETCH(int, size);
    QFETCH(bool, valid);
    const auto decoded = Minisign::fromBase64(text, size);
    QCOMPARE(decoded.has_value(), valid);
    if (valid)
        QCOMPARE(*decoded, QByteArray::fromBase64(text));
}

void TestMinisign::stockSignatureVerifies()
{
    if (!StockMinisign::available())
        QSKIP("the minisign tool is not installed");
    TempFolder folder;
    QVERIFY(
        StockMinisign::run({"-G", "-W", "-p", "editor.pub", "-s", "editor.key"}, folder.path()));
    folder.write(kArchive, pseudoRandom(5000));
    QVERIFY(
        StockMinisign::run({"-S", "-s", "editor.key", "-m", "ACTUALIZACION4.zip"}, folder.path()));
    QVERIFY(StockMinisign::run(
        {"-S", "-l", "-s", "editor.key", "-x", "legacy.minisig", "-m", "ACTUALIZACION4.zip"},
        folder.path()));

    const QString publicKey = QString::fromUtf8(folder.read(QStringLiteral("editor.pub")));
    const QString archivePath = folder.filePath(kArchive);
    QCOMPARE(Minisign::verifyFile(publicKey, archivePath, archivePath + QStringLiteral(".minisig"),
                                  kArchive),
             Verdict::Authentic);
    QCOMPARE(Minisign::verifyFile(publicKey, archivePath,
                                  folder.filePath(QStringLiteral("legacy.minisig")), kArchive),
             Verdict::Authentic);
    QCOMPARE(Minisign::verifyFile(publicKey, archivePath, archivePath + QStringLiteral(".minisig"),
                                  QStringLiteral("ACTUALIZACION5.zip")),
             Verdict::OtherFile);
}

QTEST_GUILESS_MAIN(TestMinisign)
#include "test_minisign.moc"
