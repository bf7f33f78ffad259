#include "Publisher.h"

#include "ArchiveCopy.h"
#include "FolderCheck.h"
#include "IndexCommand.h"
#include "IndexWriter.h"
#include "RepeatWatch.h"
#include "ServerCheck.h"
#include "ServerFolder.h"
#include "transfer/ServerLayout.h"
#include "transfer/signature/Minisign.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

// A new file under name, never over one that exists: written beside it, flushed, then given the
// name only while no file has it.
Outcome writeNew(const QString &path, const QByteArray &bytes)
{
    const QFileInfo place(path);
    const QString temp =
        place.dir().filePath(QStringLiteral(".") + place.fileName() + QStringLiteral(".tmp"));
    QFile file;
    if (!Platform::openOwnFile(file, temp, Platform::OwnFileAccess::Replace) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        QFile::remove(temp);
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot write ") + temp);
    }
    file.close();
    QString why;
    if (!Platform::flushFile(temp) || !Platform::moveToNewName(temp, path, &why)) {
        QFile::remove(temp);
        return Outcome::failure(
            ErrorKind::Disk,
            QStringLiteral("%1 cannot be written (%2); nothing was replaced").arg(path, why));
    }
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
    : m_out(std::move(out)), m_password(std::move(password)), m_progress(std::move(progress)),
      m_checkTimeLimit(ServerCheck::kDefaultTimeLimitSeconds)
{
}

bool Publisher::isAddress(const QString &location)
{
    return location.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           location.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

bool Publisher::looksLikeAddress(const QString &location)
{
    if (QFileInfo::exists(location))
        return false;
    static const QRegularExpression hostAndPath(
        QStringLiteral("^(localhost|[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+)(:[0-9]+)?(/.*)?$"));
    return hostAndPath.match(location).hasMatch();
}

Outcome Publisher::keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt)
{
    // Before the password: a key is never lost to a second run, and the operator learns which
    // file stands in the way without typing anything.
    for (const QString &path : {secretKeyPath, publicKeyPath}) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return fail(QStringLiteral("%1 exists; keygen never replaces a key file. Move it "
                                       "away, or name other files")
                            .arg(path));
    }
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
    const bool encrypted = isEncryptedSecretKey(keyText);
    if (encrypted) {
        const Outcome given = m_password(false, &password);
        if (!given.ok())
            return given;
        // scrypt takes seconds and a gigabyte, as the stock tool's does.
        if (m_progress)
            m_progress(QStringLiteral("unlocking the key…"), 0, -1);
    }
    const Outcome opened = MinisignSigner::fromSecretKeyFile(keyText, password, signer);
    if (!opened.ok())
        return Outcome::failure(opened.kind, secretKeyPath + QStringLiteral(": ") + opened.message);
    return opened;
}

Outcome Publisher::preflight(const QString &serverFolder, const QString &archivePath, qint64 *count)
{
    ServerFolder folder(serverFolder);
    Outcome step = folder.read();
    if (step.ok())
        step = folder.agreement();
    if (!step.ok())
        return step;
    if (!QFileInfo(serverFolder).isWritable())
        return Outcome::failure(
            ErrorKind::Disk,
            QStringLiteral("cannot write into %1: no permission to").arg(serverFolder));
    QFile archive(archivePath);
    if (!QFileInfo(archivePath).isFile() || !archive.open(QIODevice::ReadOnly))
        return fail(archivePath + QStringLiteral(": ") +
                    (archive.error() != QFileDevice::NoError ? archive.errorString()
                                                             : QStringLiteral("not a file")));
    *count = folder.count();
    return Outcome::success();
}

QString Publisher::earlierCopy(const QString &serverFolder, qint64 count, const QString &name,
                               const QByteArray &blake2b) const
{
    const QDir folder(serverFolder);
    RepeatWatch watch(m_progress);
    for (qint64 i = 0; i < count; ++i) {
        const QString earlier = ServerLayout::archiveName(double(i));
        const QString path = folder.filePath(earlier);
        watch.earlierCopy(earlier, path, QFileInfo(path).size());
    }
    const QString path = folder.filePath(name);
    return watch.earlierCopy(name, path, QFileInfo(path).size(), blake2b);
}

Outcome Publisher::add(const QString &serverFolder, const QString &archivePath,
                       const QString &secretKeyPath, qint64 timestamp)
{
    qint64 count = 0;
    const Outcome ready = preflight(serverFolder, archivePath, &count);
    if (!ready.ok())
        return ready;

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
    const Outcome indexed = IndexWriter::publish(serverFolder, name, *signer, timestamp);
    if (!indexed.ok())
        return indexed;

    // The exact size lets the updater hold the download to it before a byte too many is written;
    // stock minisign verifies the comment all the same.
    const QByteArray comment = "timestamp:" + QByteArray::number(timestamp) +
                               "\tfile:" + name.toLatin1() +
                               "\tsize:" + QByteArray::number(copied.bytes) + "\thashed";
    const Outcome admitted =
        admit(serverFolder, name, count + 1, signer->signatureFileForHash(copied.blake2b, comment));
    if (!admitted.ok())
        return admitted;
    m_out(QStringLiteral("Published %1 (update %2); %3 now %2.")
              .arg(name)
              .arg(count + 1)
              .arg(ServerLayout::countName()));
    if (const QString earlier = earlierCopy(serverFolder, count, name, copied.blake2b);
        !earlier.isEmpty())
        m_out(RepeatWatch::warning(name, earlier));
    return Outcome::success();
}

Outcome Publisher::admit(const QString &serverFolder, const QString &name, qint64 newCount,
                         const QByteArray &signature)
{
    const QDir folder(serverFolder);
    Outcome step = writeNew(folder.filePath(ServerLayout::signatureName(name)), signature);
    if (step.ok())
        step = AtomicFile::write(folder.filePath(ServerLayout::countName()),
                                 QByteArray::number(newCount));
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    return Outcome::success();
}

Outcome Publisher::index(const QString &serverFolder, const QString &secretKeyPath,
                         qint64 timestamp)
{
    // The folder before the password, as for add.
    IndexCommand command(m_out, m_progress);
    std::optional<MinisignSigner> signer;
    Outcome step = command.read(serverFolder);
    if (step.ok())
        step = openKey(secretKeyPath, &signer);
    return step.ok() ? command.run(*signer, timestamp) : step;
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
    if (isAddress(location)) {
        ServerCheck server(m_out, m_progress, QString::fromLatin1(keyText));
        server.setTimeLimit(m_checkTimeLimit);
        return server.run(location, publishedFolder);
    }
    if (looksLikeAddress(location))
        return fail(QStringLiteral("%1 is no folder here, and reads like a server's address "
                                   "without its scheme: to check what the server serves, write "
                                   "http://%1 (or https://%1)")
                        .arg(location));
    if (!publishedFolder.isEmpty())
        return fail(QStringLiteral("a published folder is compared with a server address, not "
                                   "with another folder"));
    return FolderCheck(m_out, m_progress, QString::fromLatin1(keyText)).run(location);
}
