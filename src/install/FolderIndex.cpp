/*
 * Answers name lookups from cached folder listings, held first by parent path and then by the key
 * of a name. find, matches and add all go through listing, which reads a folder from the disk at
 * its first use. From then on the cache alone answers, so later lookups see what add recorded but
 * not what changes on the disk meanwhile.
 */
#include "install/FolderIndex.h"

#include "util/FolderNames.h"
#include "util/Platform.h"

namespace {

FolderIndex::Kind kindOf(Platform::EntryKind kind)
{
    switch (kind) {
    case Platform::EntryKind::Folder:
        return FolderIndex::Kind::Folder;
    case Platform::EntryKind::File:
        return FolderIndex::Kind::File;
    case Platform::EntryKind::Link:
        return FolderIndex::Kind::Link;
    case Platform::EntryKind::Other:
        break;
    }
    return FolderIndex::Kind::Other;
}

} // namespace

FolderIndex::FolderIndex(QString root) : m_root(std::move(root)) {}

QString FolderIndex::key(const QString &name)
{
    return FolderNames::key(name);
}

FolderIndex::Listing &FolderIndex::listing(const QString &parent)
{
    // The parent path is compared exactly, case included: "Data" and "data" would get a listing
    // each, so parent must be spelled as it stands.
    const auto known = m_listings.find(parent);
    if (known != m_listings.end())
        return *known;

    Listing &made = m_listings[parent];
    if (m_root.isNull())
        return made;
    const QString path = parent.isEmpty() ? m_root : m_root + QLatin1Char('/') + parent;
    // A folder not there yet has nothing in it to match.
    for (const Platform::FolderEntry &entry :
         Platform::listFolder(path).value_or(QList<Platform::FolderEntry>{}))
        made[key(entry.name)].append({entry.name, kindOf(entry.kind)});
    return made;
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
    // Several names that differ only in case can stand side by side here.
    QStringList candidates;
    for (const Found &candidate : *matches)
        candidates.append(candidate.name);
    // pick gives back only a name, so the loop after it finds the entry again to recover its kind.
    const QString chosen = FolderNames::pick(name, candidates);
    for (const Found &candidate : *matches)
        if (candidate.name == chosen)
            return candidate;
    return matches->first();
}

void FolderIndex::add(const QString &parent, const QString &name, Kind kind)
{
    QList<Found> &same = listing(parent)[key(name)];
    for (Found &existing : same) {
        // The same spelling only updates the kind and returns, which leaves a listing already held
        // for that folder as it is.
        if (existing.name == name) {
            existing.kind = kind;
            return;
        }
    }
    same.append({name, kind});
    if (kind == Kind::Folder) {
        const QString child = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
        // Inserting can rehash the map and move its listings, so this stays after the last use of
        // same.
        m_listings.insert(child, Listing()); // a new folder starts empty; no need to list it
    }
}
