#include "update/FinalState.h"

#include "formats/EntryName.h"
#include "formats/ZipReader.h"
#include "source/ServerLayout.h"
#include "util/FolderNames.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// A path as the file system matches it, whatever its case and Unicode form: two updates that
// write "Data/Map.pak" and "data/map.pak" write one file. A name that is not safe keeps its own
// key; the install refuses it, as it would refuse its archive.
QString keyOfName(const QString &name)
{
    QStringList parts;
    if (EntryName::split(name, &parts) != Reason::None)
        return u'\0' + name;
    for (QString &part : parts)
        part = FolderNames::key(part);
    return parts.join(u'/');
}

QString keyOf(const ArchiveIndex::Entry &entry)
{
    return keyOfName(ZipReader::decodeName(entry.storedName));
}

// The first spelling met of every folder and file, keyed as keyOf() keys paths: a later writer
// that spells a name otherwise writes into what the first one made.
class Spellings
{
public:
    void note(const ArchiveIndex::Entry &entry)
    {
        QStringList parts;
        if (EntryName::split(ZipReader::decodeName(entry.storedName), &parts) != Reason::None)
            return;
        QString key;
        for (const QString &part : std::as_const(parts)) {
            key += (key.isEmpty() ? QString() : QStringLiteral("/")) + FolderNames::key(part);
            if (!m_first.contains(key))
                m_first.insert(key, part);
        }
    }
    // The entry's name as its first writers spelled it; empty when that is its own.
    QString of(const ArchiveIndex::Entry &entry) const
    {
        const QString name = ZipReader::decodeName(entry.storedName);
        QStringList parts;
        if (EntryName::split(name, &parts) != Reason::None)
            return {};
        QString key;
        QStringList spelled;
        for (const QString &part : std::as_const(parts)) {
            key += (key.isEmpty() ? QString() : QStringLiteral("/")) + FolderNames::key(part);
            spelled << m_first.value(key, part);
        }
        return spelled == parts ? QString() : spelled.join(u'/');
    }

private:
    QHash<QString, QString> m_first;
};

} // namespace

std::optional<FinalState> FinalState::fold(const QList<Update> &updates, QString *why, Clash *clash)
{
    struct Writer
    {
        qsizetype update = 0;
        qsizetype entry = 0;
    };
    QHash<QString, Writer> lastWriter;
    // A file an update replaces keeps the bits its first writer gave it: the one-by-one install
    // never takes a later writer's, nor the default where a later archive (made on Windows)
    // stores none.
    QHash<QString, int> firstMode;
    Spellings spellings;
    // The first entry that made each folder (named, or on the way to a named entry) and the
    // latest that wrote each file, so that a clash names both sides.
    QHash<QString, Writer> folders;
    QHash<QString, Writer> files;
    FinalState state;
    QHash<QString, ArchiveIndex::Removal> removed;
    QStringList removalOrder;
    for (qsizetype u = 0; u < updates.size(); ++u) {
        const QList<ArchiveIndex::Entry> &entries = updates[u].archive.entries();
        state.m_archiveBytes += updates[u].archive.archiveSize();
        QHash<QString, qsizetype> inThisUpdate;
        for (qsizetype e = 0; e < entries.size(); ++e) {
            const QString key = keyOf(entries[e]);
            const bool folder = entries[e].isFolder();
            const Writer here{u, e};
            std::optional<Writer> other;
            bool fileFirst = false;
            const auto repeated = inThisUpdate.constFind(key);
            const bool twice = repeated != inThisUpdate.constEnd();
            if (twice)
                other = Writer{u, *repeated};
            inThisUpdate.insert(key, e);
            const QHash<QString, Writer> &opposite = folder ? files : folders;
            if (!other && opposite.contains(key)) {
                other = opposite.value(key);
                fileFirst = folder;
            }
            if (!folder)
                files.insert(key, here);
            else if (!folders.contains(key))
                folders.insert(key, here);
            // Every folder above an entry is one, whether or not an entry names it.
            for (qsizetype slash = key.indexOf(u'/'); slash > 0 && !other;
                 slash = key.indexOf(u'/', slash + 1)) {
                if (files.contains(key.left(slash))) {
                    other = files.value(key.left(slash));
                    fileFirst = true;
                } else if (!folders.contains(key.left(slash)))
                    folders.insert(key.left(slash), here);
            }
            if (other) {
                const auto nameOf = [&](const Writer &w) {
                    return ZipReader::decodeName(
                        updates[w.update].archive.entries()[w.entry].storedName);
                };
                Clash found{updates[other->update].index,
                            updates[u].index,
                            nameOf(*other),
                            nameOf(here),
                            fileFirst,
                            twice};
                if (twice)
                    *why = QStringLiteral("%1 writes %2 twice (also as %3)")
                               .arg(ServerLayout::archiveName(found.later), found.laterName,
                                    found.earlierName);
                else
                    *why = QStringLiteral("%1 of %2 and %3 of %4: a file where the other needs a "
                                          "folder")
                               .arg(found.earlierName, ServerLayout::archiveName(found.earlier),
                                    found.laterName, ServerLayout::archiveName(found.later));
                if (clash)
                    *clash = found;
                return std::nullopt;
            }
            // A folder is made by its first writer; a file holds its last writer's bytes.
            if (!folder || !lastWriter.contains(key))
                lastWriter.insert(key, here);
            if (!folder && !firstMode.contains(key))
                firstMode.insert(key, entries[e].mode);
            if (!folder)
                removed.remove(key);
            spellings.note(entries[e]);
        }
        // A file an update removes is not fetched for an earlier writer, and stands no more for
        // a later one to clash with; its removal is made once the rest is placed.
        for (const ArchiveIndex::Removal &removal : updates[u].archive.removals()) {
            const QString key = keyOfName(ZipReader::decodeName(removal.path));
            const auto writer = lastWriter.constFind(key);
            if (writer != lastWriter.cend() &&
                !updates[writer->update].archive.entries()[writer->entry].isFolder())
                lastWriter.erase(writer);
            files.remove(key);
            firstMode.remove(key);
            removed.insert(key, removal);
            removalOrder.append(key);
        }
        state.m_removalsByUpdate.insert(updates[u].index, updates[u].archive.removals());
    }
    for (const QString &key : std::as_const(removalOrder))
        if (removed.contains(key))
            state.m_removals.append(removed.take(key));
    QList<Writer> chosen = lastWriter.values();
    std::sort(chosen.begin(), chosen.end(), [&](const Writer &a, const Writer &b) {
        if (a.update != b.update)
            return a.update < b.update;
        return updates[a.update].archive.entries()[a.entry].offset <
               updates[b.update].archive.entries()[b.entry].offset;
    });
    for (const Writer &writer : chosen) {
        ArchiveIndex::Entry entry = updates[writer.update].archive.entries()[writer.entry];
        if (!entry.isFolder())
            entry.mode = firstMode.value(keyOf(entry), entry.mode);
        state.m_pieces.append({updates[writer.update].index, entry, spellings.of(entry),
                               updates[writer.update].archive.cutting()});
        if (!entry.isFolder())
            state.m_spanBytes += entry.length;
    }
    if (!updates.isEmpty()) {
        state.m_first = updates.first().index;
        state.m_last = updates.last().index;
    }
    return state;
}
