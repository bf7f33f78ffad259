#include "formats/Minisign.h"
#include "signing/MinisignSigner.h"
#include "support/PseudoRandom.h"
#include "support/StockMinisign.h"
#include "support/TempFolder.h"
#include "support/VerdictText.h"

#include <QFile>
#include <QTest>

using Minisign::Verdict;

namespace {

const QString kArchive = QStringLiteral("ACTUALIZACION4.zip");
const QByteArray kPassword = QByteArrayLiteral("clave de prueba");

// Cheap enough for a test; the stock tool's own cost takes seconds and a gigabyte.
const MinisignSigner::ScryptLimits kTestLimits{524288, 16777216};

// Where things sit in the decoded second line of a .key file.
constexpr int kKdfAt = 2;
constexpr int kChecksumAlgorithmAt = 4;
constexpr int kMemLimitAt = 46;
constexpr int kPublicHalfAt = 94; // of the Ed25519 secret key, after its 32-byte seed at 62
constexpr int kChecksumAt = 126;

QByteArray keyLine(const QByteArray &file)
{
    return QByteArray::fromBase64(file.split('\n').value(1));
}

QByteArray keyFile(const QByteArray &line)
{
    return "untrusted comment: minisign secret key\n" + line.toBase64() + '\n';
}

QByteArray withBytes(const QByteArray &file, int at, const QByteArray &bytes)
{
    QByteArray line = keyLine(file);
    line.replace(at, bytes.size(), bytes);
    return keyFile(line);
}

QByteArray withBitFlipped(const QByteArray &file, int at)
{
    QByteArray line = keyLine(file);
    line[at] = char(line[at] ^ 0x04);
    return keyFile(line);
}

} // namespace

class TestSigner : public QObject
{
    Q_OBJECT

private slots:
    void keyFilesRoundTrip();
    void refusedKeyFiles_data();
    void refusedKeyFiles();
    void writesVerifiableFiles();
    void readsStockSecretKey();
    void filesWorkWithStockTool();
};

void TestSigner::keyFilesRoundTrip()
{
    const MinisignSigner signer = MinisignSigner::generate();
    const QByteArray publicLine = signer.publicKeyBase64();
    QCOMPARE(Minisign::parsePublicKey(publicLine)->keyId, signer.keyId());

    std::optional<MinisignSigner> plain;
    QVERIFY(MinisignSigner::fromSecretKeyFile(signer.secretKeyFile(), {}, &plain).ok());
    QCOMPARE(plain->publicKeyBase64(), publicLine);

    const QByteArray sealed = signer.secretKeyFile(kPassword, kTestLimits);
    std::optional<MinisignSigner> opened;
    QVERIFY(MinisignSigner::fromSecretKeyFile(sealed, kPassword, &opened).ok());
    QCOMPARE(opened->publicKeyBase64(), publicLine);

    // The stock tool leaves an unencrypted key's checksum zeroed; such a key still opens.
    std::optional<MinisignSigner> unsummed;
    QVERIFY(MinisignSigner::fromSecretKeyFile(
                withBytes(signer.secretKeyFile(), kChecksumAt, QByteArray(32, '\0')), {}, &unsummed)
                .ok());
    QCOMPARE(unsummed->publicKeyBase64(), publicLine);
}

void TestSigner::refusedKeyFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("why");

    const MinisignSigner signer = MinisignSigner::generate();
    const QByteArray plain = signer.secretKeyFile();
    const QByteArray sealed = signer.secretKeyFile(kPassword, kTestLimits);
    const QString notAKey = QStringLiteral("not a minisign secret key");
    const QString damaged = QStringLiteral("the secret key is damaged");

    QTest::newRow("too short") << QByteArray("untrusted comment: x\nRWQAAA==\n") << QByteArray()
                               << notAKey;
    QTest::newRow("three lines") << plain + "RWQAAA==\n" << QByteArray() << notAKey;
    QTest::newRow("other checksum algorithm")
        << withBytes(plain, kChecksumAlgorithmAt, "B3") << QByteArray() << notAKey;
    QTest::newRow("unknown key derivation")
        << withBytes(plain, kKdfAt, "Xy") << QByteArray()
        << QStringLiteral("the secret key is protected in a way this tool does not know");
    QTest::newRow("sealed, no password")
        << sealed << QByteArray()
        << QStringLiteral("the secret key is encrypted: it needs its password");
    QTest::newRow("sealed, wrong password")
        << sealed << QByteArray("otra clave") << QStringLiteral("wrong password");
    // A hostile file asking for more memory than the stock tool ever does is refused unread.
    QTest::newRow("sealed, cost beyond the stock tool's")
        << withBytes(sealed, kMemLimitAt, QByteArray("\x00\x00\x00\x80\x00\x00\x00\x00", 8))
        << kPassword
        << QStringLiteral("cannot derive the key from the password (the key file asks for more "
                          "than the stock tool ever does)");
    QTest::newRow("bit flipped under the checksum")
        << withBitFlipped(plain, kPublicHalfAt + 6) << QByteArray() << damaged;
    // With the checksum zeroed, only the public half inside the secret key can tell.
    QTest::newRow("unsummed, public half damaged")
        << withBitFlipped(withBytes(plain, kChecksumAt, QByteArray(32, '\0')), kPublicHalfAt + 3)
        << QByteArray() << damaged;
}

void TestSigner::refusedKeyFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, password);
    QFETCH(QString, why);
    std::optional<MinisignSigner> signer;
    const Outcome opened = MinisignSigner::fromSecretKeyFile(file, password, &signer);
    QVERIFY(!opened.ok());
    QVERIFY(!signer);
    QCOMPARE(opened.message, why);
}

void TestSigner::writesVerifiableFiles()
{
    TempFolder folder;
    const MinisignSigner signer = MinisignSigner::generate();
    const QString publicPath = folder.filePath(QStringLiteral("clave.pub"));
    const QString secretPath = folder.filePath(QStringLiteral("clave.key"));
    QVERIFY(signer.writeKeyFiles(publicPath, secretPath).ok());
    QCOMPARE(QFile::permissions(secretPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A key is never lost to a second run.
    QVERIFY(!MinisignSigner::generate().writeKeyFiles(publicPath, secretPath).ok());
    std::optional<MinisignSigner> kept;
    QVERIFY(MinisignSigner::fromSecretKeyFile(folder.read(QStringLiteral("clave.key")), {}, &kept)
                .ok());
    QCOMPARE(kept->publicKeyBase64(), signer.publicKeyBase64());

    folder.write(kArchive, pseudoRandom(3000));
    QVERIFY(signer.signFile(folder.filePath(kArchive), 1700000000).ok());
    const auto signature =
        Minisign::parseSignature(folder.read(kArchive + QStringLiteral(".minisig")));
    QVERIFY(signature);
    QCOMPARE(signature->trustedComment,
             QByteArray("timestamp:1700000000\tfile:ACTUALIZACION4.zip\thashed"));
    QCOMPARE(Minisign::verifyFile(QString::fromUtf8(folder.read(QStringLiteral("clave.pub"))),
                                  folder.filePath(kArchive),
                                  folder.filePath(kArchive + QStringLiteral(".minisig")), kArchive),
             Verdict::Authentic);
}

void TestSigner::readsStockSecretKey()
{
    if (!StockMinisign::available())
        QSKIP("the minisign tool is not installed");
    TempFolder folder;
    QVERIFY(
        StockMinisign::run({"-G", "-W", "-p", "editor.pub", "-s", "editor.key"}, folder.path()));

    // The stock tool's unencrypted secret key reads back as the same key.
    std::optional<MinisignSigner> signer;
    QVERIFY(
        MinisignSigner::fromSecretKeyFile(folder.read(QStringLiteral("editor.key")), {}, &signer)
            .ok());
    QCOMPARE(signer->publicKeyFile().split('\n')[1],
             folder.read(QStringLiteral("editor.pub")).split('\n')[1]);
}

void TestSigner::filesWorkWithStockTool()
{
    if (!StockMinisign::available())
        QSKIP("the minisign tool is not installed");
    TempFolder folder;
    const MinisignSigner signer = MinisignSigner::generate();
    QVERIFY(signer
                .writeKeyFiles(folder.filePath(QStringLiteral("ours.pub")),
                               folder.filePath(QStringLiteral("ours.key")))
                .ok());
    folder.write(kArchive, pseudoRandom(5000));
    QVERIFY(signer.signFile(folder.filePath(kArchive), 1700000000).ok());

    QByteArray said;
    QVERIFY(StockMinisign::run({"-V", "-p", "ours.pub", "-m", "ACTUALIZACION4.zip"}, folder.path(),
                               {}, &said));
    QVERIFY2(said.contains("file:ACTUALIZACION4.zip"), said.constData());
    folder.write(kArchive, pseudoRandom(5001));
    QVERIFY(
        !StockMinisign::run({"-V", "-p", "ours.pub", "-m", "ACTUALIZACION4.zip"}, folder.path()));

    // The stock tool signs with our key files, unencrypted and encrypted alike.
    QVERIFY(
        StockMinisign::run({"-S", "-s", "ours.key", "-m", "ACTUALIZACION4.zip"}, folder.path()));
    QCOMPARE(Minisign::verifyFile(QString::fromUtf8(signer.publicKeyBase64()),
                                  folder.filePath(kArchive),
                                  folder.filePath(kArchive + QStringLiteral(".minisig")), kArchive),
             Verdict::Authentic);
    QVERIFY(signer
                .writeKeyFiles(folder.filePath(QStringLiteral("sealed.pub")),
                               folder.filePath(QStringLiteral("sealed.key")), kPassword,
                               kTestLimits)
                .ok());
    QVERIFY(StockMinisign::run(
        {"-S", "-s", "sealed.key", "-x", "sealed.minisig", "-m", "ACTUALIZACION4.zip"},
        folder.path(), kPassword + '\n'));
    QCOMPARE(Minisign::verifyFile(QString::fromUtf8(signer.publicKeyBase64()),
                                  folder.filePath(kArchive),
                                  folder.filePath(QStringLiteral("sealed.minisig")), kArchive),
             Verdict::Authentic);
}

QTEST_GUILESS_MAIN(TestSigner)
#include "test_signer.moc"
