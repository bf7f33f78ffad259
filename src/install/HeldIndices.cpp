#include "install/HeldIndices.h"

#include "util/AtomicFile.h"
#include "util/CounterFile.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace HeldIndices {

namespace {

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

QString folderName()
{
    return QStringLiteral("Indices");
}

QString folder(const QString &root)
{
    return CounterFile::innerFolder(root, folderName());
}

QByteArray read(const QString &root, const QString &name, qint64 maxBytes)
{
    // Under a counter folder that is a link, what is reached is someone else's.
    if (!CounterFile::folderIsOwn(root))
        return {};
    const QFileInfo place(folder(root));
    if (isLink(place) || !place.isDir())
        return {};
    const QFileInfo info(QDir(place.filePath()).filePath(name));
    if (isLink(info) || !info.isFile() || info.size() > maxBytes)
        return {};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(maxBytes);
}

void keep(const QString &root, const QString &name, const QByteArray &body)
{
    // A first run may come before the counter's folder exists; one that stands as a link (or
    // anything but a folder) is someone else's.
    const QFileInfo counterFolder(CounterFile::folder(root));
    if (counterFolder.exists() || isLink(counterFolder)) {
        if (!CounterFile::folderIsOwn(root))
            return;
    } else if (!CounterFile::ensureFolder(root)) {
        return;
    }
    // Something else at its place (a file, a link) is not ours to keep.
    if (!CounterFile::makeInnerFolder(root, folderName()))
        return;
    const QString path = folder(root);
    // Not flushed: a copy torn by a crash fails its signature and is fetched again, and a run
    // a thousand updates behind would otherwise wait for a thousand flushes. Written beside its
    // name and renamed over it, so a link at the name goes rather than being written through.
    const QString target = QDir(path).filePath(name);
    const QString temporary = QDir(path).filePath(AtomicFile::temporaryName(name));
    QFile file(temporary);
    if (!Platform::openOwnFile(file, temporary, Platform::OwnFileAccess::Replace) ||
        file.write(body) != body.size() || !file.flush()) {
        file.remove();
        return;
    }
    file.close();
    if (!Platform::clearOwnPlace(target) || !QFile::rename(temporary, target))
        QFile::remove(temporary);
}

} // namespace HeldIndices
