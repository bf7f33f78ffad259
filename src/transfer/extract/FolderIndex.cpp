#include "transfer/extract/FolderIndex.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

FolderIndex::Kind kindOf(int dirfd, const char *name, unsigned char type)
{
    if (type == DT_UNKNOWN) {
        // Some file systems leave the type out of the listing; only then is a stat needed.
        struct stat info;
        if (fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return FolderIndex::Kind::Other;
        type = S_ISDIR(info.st_mode)   ? DT_DIR
               : S_ISREG(info.st_mode) ? DT_REG
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
    }
    switch (type) {
    case DT_DIR:
        return FolderIndex::Kind::Folder;
    case DT_REG:
        return FolderIndex::Kind::File;
    case DT_LNK:
        return FolderIndex::Kind::Link;
    default:
        return FolderIndex::Kind::Other;
    }
}

} // namespace

FolderIndex::FolderIndex(QString root) : m_root(std::move(root)) {}

QString FolderIndex::key(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

FolderIndex::Listing &FolderIndex::listing(const QString &parent)
{
    const auto known = m_listings.find(parent);
    if (known != m_listings.end())
        return *known;

    Listing &made = m_listings[parent];
    const QString path = parent.isEmpty() ? m_root : m_root + QLatin1Char('/') + parent;
    DIR *dir = opendir(QFile::encodeName(path).constData());
    if (!dir)
        return made; // not there yet: nothing in it to match
    while (const dirent *item = readdir(dir)) {
        const QByteArray raw(item->d_name);
        if (raw == "." || raw == "..")
            continue;
        const QString name = QFile::decodeName(raw);
        made[key(name)].append({name, kindOf(dirfd(dir), item->d_name, item->d_type)});
    }
    closedir(dir);
    return made;
}

QString FolderIndex::spellingIn(const QString &folder, const QString &name)
{
    return FolderIndex(folder).find(QString(), name).name;
}

QStringList FolderIndex::matches(const QString &parent, const QString &name)
{
    QStringList names;
    for (const Found &found : listing(parent).value(key(name)))
        names.append(found.name);
    return names;
}

FolderIndex::Found FolderIndex::find(const QString &parent, const QString &name)
{
    const Listing &names = listing(parent);
    const auto matches = names.constFind(key(name));
    if (matches == names.constEnd() || matches->isEmpty())
        return {name, Kind::Missing};
    // Several names that differ only in case can stand side by side here; the exact one wins,
    // else the first in code order, so that the choice never depends on the listing's order.
    Found best = matches->first();
    for (const Found &candidate : *matches) {
        if (candidate.name == name)
            return candidate;
        if (candidate.name < best.name)
            best = candidate;
    }
    return best;
}

void FolderIndex::add(const QString &parent, const QString &name, Kind kind)
{
    QList<Found> &same = listing(parent)[key(name)];
    for (Found &existing : same) {
        if (existing.name == name) {
            existing.kind = kind;
            return;
        }
    }
    same.append({name, kind});
    if (kind == Kind::Folder) {
        const QString child = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
        m_listings.insert(child, Listing()); // a new folder starts empty; no need to list it
    }
}
