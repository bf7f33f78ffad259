/*
 * Holds published updates against each other while keeping only what still stands of them. namesOf
 * reads what an archive writes, next folds one more update into the history, after builds such a
 * history from a list, and explain puts a clash into words. Updates have to be fed in order,
 * because a clash is judged against what the earlier ones left. The history is replaced only after
 * a fold succeeds, so a clash leaves it as it was.
 */
#include "HistoryFold.h"

#include "formats/ZipDirectory.h"
#include "source/ServerLayout.h"
#include "util/PlayerWords.h"

#include <QFile>
#include <QFileInfo>

namespace HistoryFold {

namespace {

// Archive indices count from 0 and update numbers from 1, so index 4 is shown as "(update 5)"
// after its archive name.
QString updateName(double index)
{
    return QStringLiteral("%1 (update %2)")
        .arg(ServerLayout::archiveName(index))
        .arg(qint64(index) + 1);
}

} // namespace

std::optional<ArchiveIndex> namesOf(const QString &archivePath)
{
    const qint64 size = QFileInfo(archivePath).size();
    QFile indexFile(ServerLayout::indexName(archivePath));
    if (indexFile.open(QIODevice::ReadOnly)) {
        QString why;
        const auto index = ArchiveIndex::parse(indexFile.read(ArchiveIndex::kMaxBytes), &why);
        // An index that parses but records another size belongs to other archive bytes; it is
        // passed over and the ZIP directory below answers instead.
        if (index && index->archiveSize() == size)
            return index;
    }
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return std::nullopt;
    const ZipDirectory::Facts facts = ZipDirectory::read(archive);
    if (!facts.verdict.ok())
        return std::nullopt;
    // Only the name and the offset come from the ZIP directory. The other fields keep their
    // defaults, so this result serves for folding names and not for checking content.
    QList<ArchiveIndex::Entry> entries;
    for (const ZipDirectory::Entry &stored : facts.entries) {
        ArchiveIndex::Entry entry;
        entry.storedName = stored.name;
        entry.offset = qint64(stored.localOffset);
        entries.append(entry);
    }
    return ArchiveIndex(size, QByteArray(), entries);
}

std::optional<FinalState::Clash> next(QList<FinalState::Update> *history,
                                      const FinalState::Update &update)
{
    // The fold runs on a copy, so that returning a clash leaves the caller's history untouched.
    QList<FinalState::Update> updates = *history;
    updates.append(update);
    QString why;
    FinalState::Clash clash;
    const auto state = FinalState::fold(updates, &why, &clash);
    if (!state)
        return clash;
    // What stands after them all, by update: each path's last file writer or first folder
    // writer, the paths through them included. Held against the next update, it clashes where
    // the whole history would, at a cost that grows with the paths, not with the updates.
    history->clear();
    const QList<FinalState::Piece> &pieces = state->pieces();
    // Each run of neighbouring pieces from one update becomes one entry of the history: pieces of
    // updates 0, 0, 2, 2, 2 give an entry for update 0 with two names and one for update 2 with
    // three. An update with no piece left gets no entry. The inner loop takes at least the piece
    // at first, so the outer one always advances.
    for (qsizetype first = 0; first < pieces.size();) {
        qsizetype end = first;
        QList<ArchiveIndex::Entry> entries;
        for (; end < pieces.size() && pieces[end].update == pieces[first].update; ++end)
            entries.append(pieces[end].entry);
        history->append({pieces[first].update, ArchiveIndex(0, QByteArray(), entries)});
        first = end;
    }
    return std::nullopt;
}

QList<FinalState::Update> after(const QList<FinalState::Update> &updates)
{
    QString why;
    if (FinalState::fold(updates, &why))
        return updates;
    // The result of next is not needed here: on a clash it leaves the history alone, which is what
    // leaves that update out, and the following ones are held against those accepted before it.
    QList<FinalState::Update> history;
    for (const FinalState::Update &update : updates)
        next(&history, update);
    return history;
}

QString explain(const FinalState::Clash &clash)
{
    const QString later = QStringLiteral("\"%1\"").arg(clash.laterName);
    const QString earlier = QStringLiteral("\"%1\"").arg(clash.earlierName);
    QString what;
    QString players;
    // Tested first because both names then lie in the same archive, and naming an earlier update
    // would mislead. The other two cases depend on which came first: a file "data" followed by
    // "data/a.txt" is fileFirst, the reverse order is the last branch.
    if (clash.twice) {
        what = QStringLiteral("entry %1 names the same file or folder as entry %2 of the same "
                              "archive (players' disks take the two spellings as one): keep one "
                              "of them")
                   .arg(later, earlier);
        players = PlayerWords::reason(Reason::WrittenTwice, {clash.laterName, clash.earlierName});
    } else if (clash.fileFirst) {
        what = QStringLiteral("entry %1 needs a folder where %2 writes the file %3, in any case: "
                              "players who installed that cannot install this one, and no later "
                              "update can mend it; put the entry under another name")
                   .arg(later, updateName(clash.earlier), earlier);
        players = PlayerWords::reason(Reason::NeedsFolderAtFile, {clash.laterName});
    } else {
        what = QStringLiteral("entry %1 is a file where %2 makes a folder (for %3), in any case: "
                              "players who installed that cannot install this one, and no later "
                              "update can mend it; put the file under another name")
                   .arg(later, updateName(clash.earlier), earlier);
        players = PlayerWords::reason(Reason::AtFolder, {clash.laterName});
    }
    // All three texts go into one arg call, which replaces the markers in a single pass; in
    // chained calls, an entry name containing "%2" would itself be taken for a marker.
    return QStringLiteral("%1. Players would stop at %2 with \"Unzip: %3\"")
        .arg(what, updateName(clash.later), players);
}

} // namespace HistoryFold
