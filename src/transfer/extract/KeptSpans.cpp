#include "transfer/extract/KeptSpans.h"

#include "util/CounterFile.h"

#include <QDir>
#include <QFile>

namespace KeptSpans {

QString folderName()
{
    return QStringLiteral("Partes");
}

QString folder(const QString &root)
{
    return QDir(root).filePath(CounterFile::folderName() + u'/' + folderName());
}

QString nameOf(qint64 index, qint64 offset)
{
    return QStringLiteral("%1-%2.parte").arg(index).arg(offset);
}

bool make(const QString &root)
{
    return QDir().mkpath(folder(root));
}

void keepOnly(const QString &root, const QSet<QString> &wanted)
{
    const QDir dir(folder(root));
    // Only plain files: the folder is ours, and a link or a folder in it is no span of ours.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        if (!wanted.contains(name))
            QFile::remove(dir.filePath(name));
}

void removeAll(const QString &root)
{
    const QString path = folder(root);
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else if (QFileInfo(path).isSymLink())
        QFile::remove(path);
}

} // namespace KeptSpans
