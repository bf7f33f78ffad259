/*
 * Both write() overloads end in the one that takes permissions. It prepares the content under a
 * hidden name in the target's own folder, so the final rename stays within one file system. A
 * failure up to and including the rename removes that temporary and returns a Disk failure.
 */
#include "util/AtomicFile.h"

#include "util/Platform.h"

#include <QFile>
#include <QFileInfo>

namespace AtomicFile {

QString temporaryName(const QString &fileName)
{
    return QStringLiteral(".") + fileName + QStringLiteral(".tmp");
}

Outcome write(const QString &path, const QByteArray &bytes)
{
    return write(path, bytes, {});
}

Outcome write(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    const QFileInfo info(path);
    const QString temp = info.absolutePath() + u'/' + temporaryName(info.fileName());
    QFile file;
    if (!Platform::openOwnFile(file, temp, Platform::OwnFileAccess::Replace))
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("No se pudo crear %1").arg(info.fileName()));
    // A short write counts as a failure. The error text is read before close(), which can reset
    // it.
    bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString writeError = file.errorString();
    file.close();
    // Empty permissions leave the mode the file was created with.
    written = written && (!permissions || QFile::setPermissions(temp, permissions)) &&
              Platform::flushFile(temp);
    if (!written) {
        QFile::remove(temp);
        return Outcome::failure(ErrorKind::Disk, writeError);
    }
    QString why;
    if (!Platform::replaceFile(temp, path, &why)) {
        QFile::remove(temp);
        return Outcome::failure(ErrorKind::Disk, why);
    }
    Platform::flushFolder(info.absolutePath());
    return Outcome::success();
}

} // namespace AtomicFile
