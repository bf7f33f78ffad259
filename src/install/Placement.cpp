/*
 * Works out where each archive entry lands, in the archive's order, and refuses entries that
 * cannot stand together. plan() looks each path up in a FolderIndex and adds what the entry
 * brings, so a later entry is judged against the earlier ones as well as against what stood there
 * before. fitsBesideOwnFiles() first has writtenOnce() rule out doubled names, then runs plan() on
 * an index seeded with the updater's standing places. Since plan() changes the index, each run
 * needs one of its own.
 */
#include "install/Placement.h"

#include "formats/EntryName.h"
#include "formats/Refusal.h"
#include "install/OwnPlaces.h"

#include <QHash>

namespace {

using Kind = PreScan::Kind;
using Found = FolderIndex::Found;

} // namespace

namespace Placement {

Conflict plan(const QList<PreScan::Entry> &entries, FolderIndex &index, QList<Target> *targets)
{
    for (qsizetype n = 0; n < entries.size(); ++n) {
        const PreScan::Entry &entry = entries[n];
        if (entry.path.isEmpty()) { // the folder itself: already there
            // Appended all the same, so that targets[n] stays the target of entries[n].
            targets->append({QString(), false, false, {}});
            continue;
        }
        Target target;
        QString parent;
        for (qsizetype i = 0; i + 1 < entry.path.size(); ++i) {
            const Found found = index.find(parent, entry.path[i]);
            if (found.kind == FolderIndex::Kind::Missing) {
                index.add(parent, found.name, FolderIndex::Kind::Folder);
                target.newFolders.append(EntryName::join(parent, found.name));
            } else if (found.kind == FolderIndex::Kind::Link) {
                return {n, Reason::ThroughLink};
            } else if (found.kind != FolderIndex::Kind::Folder) {
                return {n, Reason::NeedsFolderAtFile};
            }
            parent = EntryName::join(parent, found.name);
        }

        const Found last = index.find(parent, entry.path.last());
        target.path = EntryName::join(parent, last.name);
        target.replaces = last.kind == FolderIndex::Kind::File;
        if (entry.kind == Kind::Folder) {
            if (last.kind == FolderIndex::Kind::Folder) {
                // Also the case when an earlier entry needed this folder: that entry already lists
                // it in its newFolders.
                target.create = false;
            } else if (last.kind == FolderIndex::Kind::Missing) {
                index.add(parent, last.name, FolderIndex::Kind::Folder);
                target.newFolders.append(target.path);
            } else {
                return {n, Reason::NeedsFolderAtFile};
            }
        } else {
            if (last.kind == FolderIndex::Kind::Folder)
                return {n, Reason::AtFolder};
            if (last.kind == FolderIndex::Kind::Other)
                return {n, Reason::AtNonFile};
            // Noted so that a later entry going below this name is refused as needing a folder
            // where a file goes.
            index.add(parent, last.name, FolderIndex::Kind::File);
        }
        targets->append(target);
    }
    return {};
}

Outcome writtenOnce(const QList<PreScan::Entry> &entries)
{
    // One name the file system takes as one, whatever its case and normal form: written twice,
    // which bytes stand depends on the order of the writes, and the archive's index cannot name
    // one entry for the path.
    QHash<QString, qsizetype> seen;
    for (qsizetype n = 0; n < entries.size(); ++n) {
        if (entries[n].path.isEmpty())
            continue;
        QStringList keys;
        for (const QString &part : entries[n].path)
            keys.append(FolderIndex::key(part));
        const QString key = keys.join(u'/');
        const auto first = seen.constFind(key);
        if (first != seen.constEnd())
            return Refusal::refusedEntry(Reason::WrittenTwice, entries[n].storedName,
                                         {Refusal::shown(entries[*first].storedName)});
        seen.insert(key, n);
    }
    return Outcome::success();
}

Outcome fitsBesideOwnFiles(const QList<PreScan::Entry> &entries)
{
    // plan() would not catch this: a second file under one name finds the first and just counts as
    // replacing it.
    const Outcome once = writtenOnce(entries);
    if (!once.ok())
        return once;
    FolderIndex index;
    for (const OwnPlaces::Place &place : OwnPlaces::standing()) {
        const QStringList parts = place.path.split(QLatin1Char('/'));
        QString parent;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            index.add(parent, parts[i],
                      last && !place.folder ? FolderIndex::Kind::File : FolderIndex::Kind::Folder);
            parent = EntryName::join(parent, parts[i]);
        }
    }
    QList<Target> targets;
    const Conflict conflict = plan(entries, index, &targets);
    if (conflict.entry < 0)
        return Outcome::success();
    // Said as the archive's own fault when it has it alone; else the updater's file is in the
    // way, which the archive does not show.
    FolderIndex empty;
    // The first run filled both: plan() appends to targets, and index now holds this archive's
    // entries beside the standing places.
    targets.clear();
    const Conflict alone = plan(entries, empty, &targets);
    if (alone.entry >= 0)
        return Refusal::refusedEntry(alone.reason, entries[alone.entry].storedName);
    // For example, updater.ini/x fits an empty folder but not one where updater.ini is a file.
    return Refusal::refusedEntry(Reason::NeedsFolderAtOwnFile, entries[conflict.entry].storedName);
}

} // namespace Placement
