/*
 * Deletes the files an index lists for removal, in two passes over one list. check() changes
 * nothing and refuses the whole list at the first unsafe name, own place or link on the way;
 * apply(), which counts on that having passed, deletes file by file and logs what it keeps instead
 * of failing. Both turn a stored name into components with components() and look them up on disk
 * with walk(), so a name is read the same way in both.
 */
#include "install/Removals.h"

#include "formats/Blake2bStream.h"
#include "formats/EntryName.h"
#include "formats/Refusal.h"
#include "formats/ZipReader.h"
#include "install/OwnPlaces.h"
#include "util/FolderNames.h"
#include "util/Platform.h"

#include <QDir>

namespace {

// What stands at name in folder, matched as Windows matches names; nothing when nothing does.
std::optional<Platform::FolderEntry> entryIn(const QString &folder, const QString &name)
{
    const auto listed = Platform::listFolder(folder);
    if (!listed)
        return std::nullopt;
    const QString key = FolderNames::key(name);
    for (const Platform::FolderEntry &entry : *listed)
        if (entry.name == name || FolderNames::key(entry.name) == key)
            return entry;
    return std::nullopt;
}

struct Found
{
    // Whole paths starting with root, which is itself not listed, so the clean-up in apply()
    // cannot reach it.
    QStringList folders; // the folders on the way, as the disk spells them, from the top
    std::optional<Platform::FolderEntry> last;
    // Set for a link before the last component; a link at the last one is found in last, and
    // apply() keeps it.
    bool throughLink = false;
};

// Walks the removal's components from root without following a link.
Found walk(const QString &root, const QStringList &components)
{
    Found found;
    QString at = root;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const auto entry = entryIn(at, components[i]);
        if (!entry)
            return found;
        if (i + 1 == components.size()) {
            found.last = entry;
            return found;
        }
        if (entry->kind != Platform::EntryKind::Folder) {
            found.throughLink = entry->kind == Platform::EntryKind::Link;
            return found;
        }
        at = EntryName::join(at, entry->name);
        found.folders.append(at);
    }
    return found;
}

Outcome components(const ArchiveIndex::Removal &removal, QStringList *parts)
{
    const QString name = ZipReader::decodeName(removal.path);
    QString detail;
    const Reason unsafe = EntryName::split(name, parts, &detail);
    if (unsafe != Reason::None)
        return Refusal::refusedEntry(unsafe, name, detail.isEmpty() ? QStringList() : QStringList{detail});
    // A removal names a file, hence false: the counter's folder name alone then counts as own. An
    // update may replace the updater's files, but a removal may not take them.
    if (parts->isEmpty() || OwnPlaces::isOwn(*parts, false) || OwnPlaces::isUpdaterFile(*parts))
        return Refusal::refusedEntry(Reason::OwnPlace, name);
    return Outcome::success();
}

} // namespace

namespace Removals {

Outcome check(const QString &root, const QList<ArchiveIndex::Removal> &removals)
{
    for (const ArchiveIndex::Removal &removal : removals) {
        QStringList parts;
        if (const Outcome named = components(removal, &parts); !named.ok())
            return named;
        if (walk(root, parts).throughLink)
            return Refusal::blocked(Reason::ThroughLink, ZipReader::decodeName(removal.path));
    }
    return Outcome::success();
}

int apply(const QString &root, const QList<ArchiveIndex::Removal> &removals, EventLog &log)
{
    int removed = 0;
    for (const ArchiveIndex::Removal &removal : removals) {
        const QString name = ZipReader::decodeName(removal.path);
        QStringList parts;
        if (!components(removal, &parts).ok())
            continue; // refused by check() before anything was placed
        // Looked up afresh, since the disk may have changed after check(); a link on the way
        // leaves last empty, so nothing behind it is deleted.
        const Found found = walk(root, parts);
        if (!found.last)
            continue; // already gone
        if (found.last->kind != Platform::EntryKind::File) {
            log.record(QStringLiteral("removal: %1 kept: not a plain file").arg(name));
            continue;
        }
        const QString path = EntryName::join(found.folders.isEmpty() ? root : found.folders.last(),
                                             found.last->name);
        // A file that cannot be read gives no hash and stays, like one whose content is not
        // listed.
        const auto hash = Blake2bStream::ofFile(path, {}, ArchiveIndex::kEntryHashBytes);
        if (!hash || !removal.contentHashes.contains(*hash)) {
            log.record(QStringLiteral("removal: %1 kept: its content is not one an update wrote "
                                      "(changed by the player)")
                           .arg(name));
            continue;
        }
        if (!Platform::removeFile(path)) {
            log.record(QStringLiteral("removal: %1 could not be removed").arg(name));
            continue;
        }
        ++removed;
        // The folders it leaves empty go too, the deepest first; the game folder stays.
        for (qsizetype i = found.folders.size() - 1; i >= 0; --i) {
            // Listed after the deletion, going up: once a folder stays, its parents are not empty
            // either. Removing data/maps/a.txt beside data/b.txt takes data/maps and leaves data.
            const auto listed = Platform::listFolder(found.folders[i]);
            if (!listed || !listed->isEmpty() || !QDir().rmdir(found.folders[i]))
                break;
        }
    }
    if (!removals.isEmpty())
        log.record(QStringLiteral("removal: %1 of %2 files removed").arg(removed).arg(removals.size()));
    return removed;
}

} // namespace Removals
