#include "Publisher.h"

#include "ArchiveCheck.h"
#include "BackgroundScan.h"
#include "transfer/signature/Blake2bStream.h"
#include "ServerCheck.h"
#include "signing/MinisignSigner.h"
#include "transfer/signature/Minisign.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr qint64 kCopyBlock = 1 << 20;
// Written pages start for the disk while the copy goes on, so the flush at the end finds little
// left to do.
constexpr qint64 kWritebackEvery = qint64(64) << 20;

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

struct Copy
{
    Outcome outcome;
    QByteArray blake2b;
    qint64 bytes = 0;
};

// The archive into its place beside the server's files and through the hash in one read, so
// that the signature's prehash costs no second pass. Stops early when stop() says so.
Copy copyHashing(QFile &source, const QString &targetPath, const std::function<bool()> &stop,
                 const std::function<void(qint64)> &advanced)
{
    Copy copy;
    QFile target;
    if (!Platform::openOwnFile(target, targetPath, Platform::OwnFileAccess::Replace)) {
        copy.outcome =
            Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot create ") + targetPath);
        return copy;
    }
    Blake2bStream hash;
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    qint64 writtenBack = 0;
    for (;;) {
        const qint64 got = source.read(block.data(), block.size());
        if (got < 0) {
            copy.outcome = Outcome::failure(
                ErrorKind::Disk, source.fileName() + QStringLiteral(": ") + source.errorString());
            return copy;
        }
        if (got == 0 || stop())
            break;
        hash.add(block.constData(), got);
        if (target.write(block.constData(), got) != got) {
            copy.outcome = Outcome::failure(ErrorKind::Disk, target.errorString());
            return copy;
        }
        copy.bytes += got;
        if (copy.bytes - writtenBack >= kWritebackEvery && target.flush()) {
            Platform::startWriteback(targetPath);
            writtenBack = copy.bytes;
        }
        advanced(copy.bytes);
    }
    if (!target.flush()) {
        copy.outcome = Outcome::failure(ErrorKind::Disk, target.errorString());
        return copy;
    }
    target.close();
    copy.blake2b = hash.finish();
    if (copy.blake2b.isEmpty())
        copy.outcome =
            Outcome::failure(ErrorKind::Config, QStringLiteral("no BLAKE2b to sign with"));
    return copy;
}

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

Publisher::Publisher(Output out, PasswordSource password, Progress progress)
    : m_out(std::move(out)), m_password(std::move(password)), m_progress(std::move(progress))
{
}

void Publisher::report(const QString &what, qint64 done, qint64 total) const
{
    if (m_progress)
        m_progress(what, done, total);
}

bool Publisher::isAddress(const QString &location)
{
    return location.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           location.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

std::optional<qint64> Publisher::parseCount(QByteArray text, QString *why)
{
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

std::optional<qint64> Publisher::readCount(const QString &serverFolder, QString *why)
{
    QFile file(QDir(serverFolder).filePath(QStringLiteral("Num.txt")));
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read Num.txt: ") + file.errorString();
        return std::nullopt;
    }
    return parseCount(file.read(64), why);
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

    // The key before the long part: a wrong password costs no pass over the archive, and the
    // operator who typed it can leave the rest to run.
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

    const QFileInfo before(archivePath);
    QFile source(archivePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(archivePath + QStringLiteral(": ") + source.errorString());
    const qint64 size = source.size();
    const QString name = archiveName(*count);
    const QDir folder(serverFolder);
    const QString target = folder.filePath(name);
    const QString temp = folder.filePath(QStringLiteral(".") + name + QStringLiteral(".tmp"));
    const QString what = QStringLiteral("adding ") + name;

    // The updater's pre-scan reads the archive beside the copy, from the same cached pages.
    BackgroundScan scan(archivePath);
    const Copy copy = copyHashing(
        source, temp, [&scan] { return scan.refused(); },
        [&](qint64 copied) { report(what, scan.alongWith(copied, size), size); });
    Outcome written = copy.outcome;
    // The archive is complete and on the disk before its signature and the count admit it.
    if (written.ok() && !Platform::flushFile(temp))
        written = Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot flush ") + temp);
    const Outcome scanned =
        scan.wait(size, [&](qint64 read) { report(what, std::min(copy.bytes, read), size); });
    source.close();

    const QFileInfo after(archivePath);
    Outcome step;
    if (!scanned.ok())
        step = fail(QStringLiteral("the updater would refuse this archive: ") + scanned.message);
    else if (!written.ok())
        step = Outcome::failure(
            written.kind,
            QStringLiteral("cannot write into %1: %2").arg(serverFolder, written.message));
    else if (copy.bytes != size || after.size() != before.size() ||
             after.lastModified() != before.lastModified())
        // What was scanned and what was signed must be the same bytes.
        step = fail(archivePath + QStringLiteral(" changed while it was being added"));
    else if (!Platform::replaceFile(temp, target, &why))
        step = Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("cannot write into %1: %2").arg(serverFolder, why));
    if (!step.ok()) {
        QFile::remove(temp);
        return step;
    }

    // The exact size lets the updater hold the download to it before a byte too many is written;
    // stock minisign verifies the comment all the same.
    const QByteArray comment = "timestamp:" + QByteArray::number(timestamp) +
                               "\tfile:" + name.toLatin1() +
                               "\tsize:" + QByteArray::number(copy.bytes) + "\thashed";
    step = AtomicFile::write(target + QStringLiteral(".minisig"),
                             signer->signatureFileForHash(copy.blake2b, comment));
    if (step.ok())
        step = AtomicFile::write(folder.filePath(QStringLiteral("Num.txt")),
                                 QByteArray::number(*count + 1));
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    m_out(QStringLiteral("Published %1 (update %2); Num.txt now %2.").arg(name).arg(*count + 1));
    return Outcome::success();
}

Outcome Publisher::check(const QString &location, const QString &publicKeyPath,
                         const QString &publishedFolder)
{
    QString why;
    const auto keyText = readSmallFile(publicKeyPath, &why);
    if (!keyText)
        return fail(why);
    if (!Minisign::parsePublicKey(*keyText))
        return fail(publicKeyPath + QStringLiteral(" is not a minisign public key"));
    if (isAddress(location))
        return ServerCheck(m_out, m_progress, QString::fromLatin1(*keyText))
            .run(location, publishedFolder);
    if (!publishedFolder.isEmpty())
        return fail(QStringLiteral("a published folder is compared with a server address, not "
                                   "with another folder"));
    return checkFolder(location, *keyText);
}

Outcome Publisher::checkFolder(const QString &serverFolder, const QByteArray &publicKeyText)
{
    QString why;
    if (!QFile::exists(QDir(serverFolder).filePath(QStringLiteral("Num.txt"))))
        return fail(QStringLiteral("Num.txt is missing"));
    const auto count = readCount(serverFolder, &why);
    if (!count)
        return fail(why);

    const QDir folder(serverFolder);
    const QString keyText = QString::fromLatin1(publicKeyText);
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
            verdict = ArchiveCheck::verdict(keyText, path, name, m_progress);
        }
        if (verdict.isEmpty()) {
            m_out(name + QStringLiteral(": ok"));
        } else {
            ++faults;
            m_out(name + QStringLiteral(": FAULT: ") + verdict);
        }
    }
    m_out(QStringLiteral("Num.txt: %1; %2 fault(s).").arg(*count).arg(faults));
    return faults == 0
               ? Outcome::success()
               : Outcome::failure(ErrorKind::Signature, QStringLiteral("%1 fault(s)").arg(faults));
}
