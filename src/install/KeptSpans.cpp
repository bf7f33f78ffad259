#include "install/KeptSpans.h"

#include "util/CounterFile.h"
#include "util/Platform.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The folder is the program's alone, yet anyone may plant a link in it or at its place: its
// contents are removed one name at a time, told apart without following a link, so that a link
// goes and never what it points to.
void removeTree(const QString &path)
{
    const auto entries = Platform::listFolder(path);
    for (const Platform::FolderEntry &entry : entries.value_or(QList<Platform::FolderEntry>{})) {
        const QString inner = path + u'/' + entry.name;
        if (entry.kind == Platform::EntryKind::Folder)
            removeTree(inner);
        else
            Platform::clearOwnPlace(inner);
    }
    QDir().rmdir(path);
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

namespace KeptSpans {

QString folderName()
{
    return QStringLiteral("Partes");
}

QString folder(const QString &root)
{
    return CounterFile::innerFolder(root, folderName());
}

QString nameOf(qint64 index, qint64 offset)
{
    return QStringLiteral("%1-%2.parte").arg(index).arg(offset);
}

bool make(const QString &root)
{
    // Something else at its place (a file, a link) is not ours to keep: it would fail every
    // catch-up for good.
    return CounterFile::ensureFolder(root) && CounterFile::makeInnerFolder(root, folderName());
}

void keepOnly(const QString &root, const QSet<QString> &wanted)
{
    const QString path = folder(root);
    const QFileInfo info(path);
    if (!CounterFile::folderIsOwn(root) || isLink(info) || !info.isDir())
        return;
    // Only plain files are spans: a link or a folder at a span's name would be written through
    // or stand in the way of every fetch, so it goes as well.
    const auto entries = Platform::listFolder(path);
    for (const Platform::FolderEntry &entry : entries.value_or(QList<Platform::FolderEntry>{})) {
        if (entry.kind == Platform::EntryKind::File && wanted.contains(entry.name))
            continue;
        const QString inner = path + u'/' + entry.name;
        if (entry.kind == Platform::EntryKind::Folder)
            removeTree(inner);
        else
            Platform::clearOwnPlace(inner);
    }
}

void removeAll(const QString &root)
{
    // Under a counter folder that is a link, the folder reached is someone else's.
    if (!CounterFile::folderIsOwn(root))
        return;
    const QString path = folder(root);
    const QFileInfo info(path);
    if (isLink(info) || (info.exists() && !info.isDir()))
        Platform::clearOwnPlace(path);
    else if (info.isDir())
        removeTree(path);
}

} // namespace KeptSpans
