#include "Publisher.h"

#include "transfer/signature/Minisign.h"
#include "signing/MinisignSigner.h"
#include "transfer/extract/SafeExtractor.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString archiveName(qint64 n)
{
    return QStringLiteral("ACTUALIZACION%1.zip").arg(n);
}

Outcome fail(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

std::optional<QByteArray> readSmallFile(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    return file.read(1 << 20);
}

bool isEncryptedSecretKey(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray decoded = QByteArray::fromBase64(lines.value(1).trimmed());
    return decoded.mid(2, 2) == "Sc";
}

} // namespace

Publisher::Publisher(Output out, PasswordSource password)
    : m_out(std::move(out)), m_password(std::move(password))
{
}

std::optional<qint64> Publisher::readCount(const QString &serverFolder, QString *why)
{
    QFile file(QDir(serverFolder).filePath(QStringLiteral("Num.txt")));
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read Num.txt: ") + file.errorString();
        return std::nullopt;
    }
    QByteArray text = file.read(64);
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    if (!ok || count < 0 || text.isEmpty() || text.startsWith('+') || text.startsWith('-')) {
        *why = QStringLiteral("Num.txt does not hold a count");
        return std::nullopt;
    }
    return count;
}

Outcome Publisher::keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt)
{
    QByteArray password;
    if (encrypt) {
        QString why;
        const auto given = m_password(true, &why);
        if (!given)
            return fail(why);
        password = *given;
    }
    const MinisignSigner signer = MinisignSigner::generate();
    const Outcome written = signer.writeKeyFiles(publicKeyPath, secretKeyPath, password);
    if (!written.ok())
        return written;
    m_out(QStringLiteral("Key id %1.").arg(Minisign::keyIdText(signer.keyId())));
    m_out(QStringLiteral("Put this line in updater.ini (or build with SORAVELLER_PUBLIC_KEY):"));
    m_out(QStringLiteral("PublicKey=") + QString::fromLatin1(signer.publicKeyBase64()));
    return Outcome::success();
}

Outcome Publisher::add(const QString &serverFolder, const QString &archivePath,
                       const QString &secretKeyPath, qint64 timestamp)
{
    QString why;
    const auto count = readCount(serverFolder, &why);
    if (!count)
        return fail(why);
    const Outcome acceptable = SafeExtractor::preScan(archivePath, nullptr, SafeExtractor::Depth::Full);
    if (!acceptable.ok())
        return fail(QStringLiteral("the updater would refuse this archive: ") + acceptable.message);

    const auto keyText = readSmallFile(secretKeyPath, &why);
    if (!keyText)
        return fail(why);
    QByteArray password;
    if (isEncryptedSecretKey(*keyText)) {
        const auto given = m_password(false, &why);
        if (!given)
            return fail(why);
        password = *given;
    }
    const auto signer = MinisignSigner::fromSecretKeyFile(*keyText, password, &why);
    if (!signer)
        return fail(why);

    QFile source(archivePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(archivePath + QStringLiteral(": ") + source.errorString());
    const QByteArray bytes = source.readAll();
    if (source.error() != QFile::NoError)
        return fail(archivePath + QStringLiteral(": ") + source.errorString());

    const QString name = archiveName(*count);
    const QDir folder(serverFolder);
    // The archive and its signature are complete and flushed before the count admits them.
    Outcome step = AtomicFile::write(folder.filePath(name), bytes);
    if (step.ok()) {
        // The exact size lets the updater hold the download to it before a byte too many is
        // written; stock minisign verifies the comment all the same.
        const QByteArray comment = "timestamp:" + QByteArray::number(timestamp) + "\tfile:" +
                                   name.toLatin1() + "\tsize:" + QByteArray::number(bytes.size()) +
                                   "\thashed";
        step = AtomicFile::write(folder.filePath(name + QStringLiteral(".minisig")),
                                 signer->signatureFile(bytes, comment));
    }
    if (step.ok())
        step = AtomicFile::write(folder.filePath(QStringLiteral("Num.txt")),
                                 QByteArray::number(*count + 1));
    if (!step.ok())
        return Outcome::failure(step.kind, QStringLiteral("cannot write into %1: %2")
                                               .arg(serverFolder, step.message));
    m_out(QStringLiteral("Published %1 (update %2); Num.txt now %2.").arg(name).arg(*count + 1));
    return Outcome::success();
}

namespace {

// The size a signature file names, whether or not it verifies: check reports the mismatch by
// itself, so the operator sees which of the two changed.
std::optional<qint64> signedSizeOf(const QString &signaturePath)
{
    QFile file(signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto signature = Minisign::parseSignature(file.read(64 * 1024));
    return signature ? Minisign::signedSize(signature->trustedComment) : std::nullopt;
}

} // namespace

Outcome Publisher::check(const QString &serverFolder, const QString &publicKeyPath)
{
    QString why;
    const auto keyText = readSmallFile(publicKeyPath, &why);
    if (!keyText)
        return fail(why);
    if (!Minisign::parsePublicKey(*keyText))
        return fail(publicKeyPath + QStringLiteral(" is not a minisign public key"));
    if (!QFile::exists(QDir(serverFolder).filePath(QStringLiteral("Num.txt"))))
        return fail(QStringLiteral("Num.txt is missing"));
    const auto count = readCount(serverFolder, &why);
    if (!count)
        return fail(why);

    const QDir folder(serverFolder);
    int faults = 0;
    for (qint64 i = 0; i < *count; ++i) {
        const QString name = archiveName(i);
        const QString path = folder.filePath(name);
        QString verdict;
        const std::optional<qint64> signedSize = signedSizeOf(path + QStringLiteral(".minisig"));
        if (!QFileInfo::exists(path)) {
            verdict = QStringLiteral("missing");
        } else if (signedSize && *signedSize != QFileInfo(path).size()) {
            verdict = QStringLiteral("signed for %1 bytes, the file has %2")
                          .arg(*signedSize)
                          .arg(QFileInfo(path).size());
        } else {
            const Minisign::Verdict signature = Minisign::verifyFile(
                QString::fromLatin1(*keyText), path, path + QStringLiteral(".minisig"), name);
            if (signature != Minisign::Verdict::Authentic) {
                verdict = Minisign::describe(signature);
            } else {
                const Outcome scanned = SafeExtractor::preScan(path, nullptr, SafeExtractor::Depth::Full);
                if (!scanned.ok())
                    verdict = QStringLiteral("refused by the updater: ") + scanned.message;
            }
        }
        if (verdict.isEmpty()) {
            m_out(name + QStringLiteral(": ok"));
        } else {
            ++faults;
            m_out(name + QStringLiteral(": FAULT: ") + verdict);
        }
    }
    m_out(QStringLiteral("Num.txt: %1; %2 fault(s).").arg(*count).arg(faults));
    return faults == 0 ? Outcome::success()
                       : Outcome::failure(ErrorKind::Signature,
                                          QStringLiteral("%1 fault(s)").arg(faults));
}
