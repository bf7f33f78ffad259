#include "Publisher.h"

#include "ArchiveCopy.h"
#include "FolderCheck.h"
#include "ServerCheck.h"
#include "ServerFolder.h"
#include "transfer/ServerLayout.h"
#include "transfer/signature/Minisign.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>

namespace {

Outcome fail(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

Outcome readSmallFile(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(path + QStringLiteral(": ") + file.errorString());
    *bytes = file.read(1 << 20);
    return Outcome::success();
}

bool isEncryptedSecretKey(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray decoded = QByteArray::fromBase64(lines.value(1).trimmed());
    return decoded.mid(2, 2) == "Sc";
}

} // namespace

Publisher::Publisher(ToolOutput::Lines out, PasswordSource password, ToolOutput::Progress progress)
    : m_out(std::move(out)), m_password(std::move(password)), m_progress(std::move(progress))
{
}

bool Publisher::isAddress(const QString &location)
{
    return location.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           location.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

Outcome Publisher::keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt)
{
    QByteArray password;
    if (encrypt) {
        const Outcome given = m_password(true, &password);
        if (!given.ok())
            return given;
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

Outcome Publisher::openKey(const QString &secretKeyPath, std::optional<MinisignSigner> *signer)
{
    QByteArray keyText;
    const Outcome read = readSmallFile(secretKeyPath, &keyText);
    if (!read.ok())
        return read;
    QByteArray password;
    if (isEncryptedSecretKey(keyText)) {
        const Outcome given = m_password(false, &password);
        if (!given.ok())
            return given;
    }
    return MinisignSigner::fromSecretKeyFile(keyText, password, signer);
}

Outcome Publisher::add(const QString &serverFolder, const QString &archivePath,
                       const QString &secretKeyPath, qint64 timestamp)
{
    qint64 count = 0;
    const Outcome counted = ServerFolder::readCount(serverFolder, &count);
    if (!counted.ok())
        return counted;

    // The key before the long part: a wrong password costs no pass over the archive, and the
    // operator who typed it can leave the rest to run.
    std::optional<MinisignSigner> signer;
    const Outcome opened = openKey(secretKeyPath, &signer);
    if (!opened.ok())
        return opened;

    const QString name = ServerLayout::archiveName(double(count));
    ArchiveCopy::Copied copied;
    const Outcome copiedIn =
        ArchiveCopy::copyIn(archivePath, serverFolder, name, m_progress, &copied);
    if (!copiedIn.ok())
        return copiedIn;

    // The exact size lets the updater hold the download to it before a byte too many is written;
    // stock minisign verifies the comment all the same.
    const QByteArray comment = "timestamp:" + QByteArray::number(timestamp) +
                               "\tfile:" + name.toLatin1() +
                               "\tsize:" + QByteArray::number(copied.bytes) + "\thashed";
    const Outcome admitted = admit(serverFolder, name, count + 1,
                                   signer->signatureFileForHash(copied.blake2b, comment));
    if (!admitted.ok())
        return admitted;
    m_out(QStringLiteral("Published %1 (update %2); %3 now %2.")
              .arg(name)
              .arg(count + 1)
              .arg(ServerLayout::countName()));
    return Outcome::success();
}

Outcome Publisher::admit(const QString &serverFolder, const QString &name, qint64 newCount,
                         const QByteArray &signature)
{
    const QDir folder(serverFolder);
    Outcome step =
        AtomicFile::write(folder.filePath(ServerLayout::signatureName(name)), signature);
    if (step.ok())
        step = AtomicFile::write(folder.filePath(ServerLayout::countName()),
                                 QByteArray::number(newCount));
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    return Outcome::success();
}

Outcome Publisher::check(const QString &location, const QString &publicKeyPath,
                         const QString &publishedFolder)
{
    QByteArray keyText;
    const Outcome read = readSmallFile(publicKeyPath, &keyText);
    if (!read.ok())
        return read;
    if (!Minisign::parsePublicKey(keyText))
        return fail(publicKeyPath + QStringLiteral(" is not a minisign public key"));
    if (isAddress(location))
        return ServerCheck(m_out, m_progress, QString::fromLatin1(keyText))
            .run(location, publishedFolder);
    if (!publishedFolder.isEmpty())
        return fail(QStringLiteral("a published folder is compared with a server address, not "
                                   "with another folder"));
    return FolderCheck(m_out, m_progress, QString::fromLatin1(keyText)).run(location);
}
