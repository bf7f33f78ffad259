#include "ArchiveCopy.h"

#include "BackgroundScan.h"
#include "RefusalWords.h"
#include "ServedModes.h"
#include "formats/Blake2bStream.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ArchiveCopy {

namespace {

// Written pages start for the disk while the copy goes on, so the flush at the end finds little
// left to do.
constexpr qint64 kWritebackEvery = qint64(64) << 20;

Outcome diskFailure(const QString &why)
{
    return Outcome::failure(ErrorKind::Disk, why);
}

// The archive into targetPath and through the hash in one read, so that the signature's prehash
// costs no second pass. Stops early when stop() says so.
Outcome copyHashing(QFile &source, const QString &targetPath, const std::function<bool()> &stop,
                    const std::function<void(qint64)> &advanced, Copied *copied)
{
    QFile target;
    if (!Platform::openOwnFile(target, targetPath, Platform::OwnFileAccess::Replace))
        return diskFailure(QStringLiteral("cannot create ") + targetPath);
    qint64 writtenBack = 0;
    bool writeFailed = false;
    const auto hash = Blake2bStream::ofDevice(source, [&](const char *data, qint64 size) {
        if (stop())
            return false;
        if (target.write(data, size) != size) {
            writeFailed = true;
            return false;
        }
        copied->bytes += size;
        if (copied->bytes - writtenBack >= kWritebackEvery && target.flush()) {
            Platform::startWriteback(targetPath);
            writtenBack = copied->bytes;
        }
        advanced(copied->bytes);
        return true;
    });
    if (writeFailed || !target.flush())
        return diskFailure(target.errorString());
    if (!hash && source.error() != QFileDevice::NoError)
        return diskFailure(source.fileName() + QStringLiteral(": ") + source.errorString());
    if (!hash)
        return Outcome::failure(ErrorKind::Config, QStringLiteral("no BLAKE2b to sign with"));
    target.close();
    copied->blake2b = *hash;
    // The archive is complete and on the disk before its signature and the count admit it.
    if (!Platform::flushFile(targetPath))
        return diskFailure(QStringLiteral("cannot flush ") + targetPath);
    return Outcome::success();
}

} // namespace

QString temporaryPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(QStringLiteral(".") + name + QStringLiteral(".tmp"));
}

QString chunkedPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(QStringLiteral(".") + name + QLatin1String(kChunkedSuffix) +
                                 QStringLiteral(".tmp"));
}

Outcome stage(const QString &archivePath, const QString &folder, const QString &name,
              const ToolOutput::Progress &progress, Copied *copied)
{
    const QFileInfo before(archivePath);
    QFile source(archivePath);
    if (!source.open(QIODevice::ReadOnly))
        return Outcome::failure(ErrorKind::Config,
                                archivePath + QStringLiteral(": ") + source.errorString());
    const qint64 size = source.size();
    const QString temp = temporaryPath(folder, name);
    const QString what = QStringLiteral("adding ") + name;
    const auto report = [&](qint64 done) {
        if (progress)
            progress(what, done, size);
    };

    // The updater's pre-scan reads the archive beside the copy, from the same cached pages.
    BackgroundScan scan(archivePath);
    const Outcome written = copyHashing(
        source, temp, [&scan] { return scan.refused(); },
        [&](qint64 done) { report(scan.alongWith(done, size)); }, copied);
    const Outcome scanned =
        scan.wait(size, [&](qint64 read) { report(std::min(copied->bytes, read)); });
    source.close();

    const QFileInfo after(archivePath);
    Outcome step;
    if (!scanned.ok())
        step = Outcome::failure(ErrorKind::Archive, RefusalWords::explain(archivePath, scanned));
    else if (const QString empty = RefusalWords::notAZip(archivePath); !empty.isEmpty())
        step = Outcome::failure(ErrorKind::Archive, archivePath + QStringLiteral(": ") + empty);
    else if (!written.ok())
        step = Outcome::failure(
            written.kind, QStringLiteral("cannot write into %1: %2").arg(folder, written.message));
    else if (copied->bytes != size || after.size() != before.size() ||
             after.lastModified() != before.lastModified())
        // What was scanned and what is signed must be the same bytes.
        step = Outcome::failure(ErrorKind::Config,
                                archivePath + QStringLiteral(" changed while it was being added"));
    if (!step.ok())
        QFile::remove(temp);
    return step;
}

Outcome place(const QString &folder, const QString &name)
{
    const QString target = QDir(folder).filePath(name);
    QString why;
    if (!ServedModes::apply(temporaryPath(folder, name), folder))
        return diskFailure(QStringLiteral("cannot set the permissions of ") +
                           temporaryPath(folder, name));
    // Whatever stands under the name stays: it may be what players already have.
    if (Platform::moveToNewName(temporaryPath(folder, name), target, &why))
        return Outcome::success();
    return diskFailure(
        QStringLiteral("%1 cannot be written (%2); nothing was replaced").arg(target, why));
}

} // namespace ArchiveCopy
