/*
 * Turns the paths given for removal into records that pair each path with the hashes of the
 * contents published updates stored under it. Operator paths and archive entry names are reduced
 * to the same key form, so collect can look one up by the other. It checks the paths themselves
 * first, then the staged archive, then gathers hashes from the published updates, and builds the
 * records last. The output list is cleared at the start and can be partly filled when the final
 * step refuses a path, so it counts only on success.
 */
#include "RemovalRecords.h"

#include "HistoryFold.h"
#include "IndexWriter.h"
#include "formats/EntryName.h"
#include "formats/ZipReader.h"
#include "source/ServerLayout.h"
#include "util/FolderNames.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>

namespace RemovalRecords {

namespace {

Outcome refused(const QString &path, const QString &why)
{
    return Outcome::failure(ErrorKind::Config,
                            QStringLiteral("--remove %1: %2. Nothing was changed").arg(path, why));
}

// A stored name as a player's folder knows it: its components, matched as Windows matches.
QString keyOf(const QByteArray &storedName)
{
    // An empty key marks a name that does not split into components. collect refuses such a path
    // from the operator, so no empty key gets into its lookup and an archive entry with such a
    // name matches nothing.
    QStringList components;
    if (EntryName::split(ZipReader::decodeName(storedName), &components) != Reason::None)
        return QString();
    for (QString &component : components)
        component = FolderNames::key(component);
    return components.join(u'/');
}

// The entries of a published update with their content hashes: its index when it reads, else
// the archive's own.
std::optional<ArchiveIndex> publishedIndex(const QDir &folder, qint64 update)
{
    const QString name = ServerLayout::archiveName(double(update));
    QFile file(folder.filePath(ServerLayout::indexName(name)));
    QString why;
    if (file.open(QIODevice::ReadOnly)) {
        // One byte past the limit is read, so an oversized index arrives longer than kMaxBytes
        // instead of being cut to a length that looks allowed.
        const auto index = ArchiveIndex::parse(file.read(ArchiveIndex::kMaxBytes + 1), &why);
        // An index that records another archive size than the file on disk has is passed over, and
        // the entries are built from the archive itself.
        if (index && index->archiveSize() == QFileInfo(folder.filePath(name)).size())
            return index;
    }
    ArchiveIndex built;
    if (!IndexWriter::build(folder.filePath(name), &built).ok())
        return std::nullopt;
    return built;
}

} // namespace

Outcome collect(const QString &serverFolder, qint64 count, const QStringList &paths,
                const QString &stagedArchive, QList<ArchiveIndex::Removal> *removals)
{
    removals->clear();
    if (paths.isEmpty())
        return Outcome::success();
    QHash<QString, QString> wanted; // by key, as given
    for (const QString &path : paths) {
        const QString key = keyOf(path.toUtf8());
        if (key.isEmpty() || path.endsWith(u'/') || path.endsWith(u'\\'))
            return refused(path, QStringLiteral("not the path of a file in the game folder"));
        // Paths that share a key become one record, spelled as the last of them was given.
        wanted.insert(key, path);
    }
    const auto staged = HistoryFold::namesOf(stagedArchive);
    for (const ArchiveIndex::Entry &entry :
         staged ? staged->entries() : QList<ArchiveIndex::Entry>()) {
        if (const QString key = keyOf(entry.storedName); wanted.contains(key))
            return refused(wanted.value(key), QStringLiteral("this update writes it"));
    }
    QHash<QString, QList<QByteArray>> hashes;
    const QDir folder(serverFolder);
    // One unreadable update ends the whole run: its hashes would be missing from the records
    // without notice. The refusal names the first path only because the fault belongs to no single
    // one.
    for (qint64 update = 0; update < count; ++update) {
        const auto index = publishedIndex(folder, update);
        if (!index)
            return refused(
                paths.first(),
                QStringLiteral("%1 cannot be read").arg(ServerLayout::archiveName(double(update))));
        for (const ArchiveIndex::Entry &entry : index->entries()) {
            const QString key = keyOf(entry.storedName);
            // Content repeated across updates is kept once: hashes A, B, A from updates 0, 1 and 2
            // give A, B.
            if (wanted.contains(key) && !entry.isFolder() &&
                !hashes[key].contains(entry.contentHash))
                hashes[key].append(entry.contentHash);
        }
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        QList<QByteArray> written = hashes.value(it.key());
        if (written.isEmpty())
            return refused(it.value(), QStringLiteral("no published update wrote it"));
        // Sorting makes the record independent of which update wrote a content first: B then A is
        // stored as A, B.
        std::sort(written.begin(), written.end());
        // Only the separators are normalised, so Data\a.txt is recorded as Data/a.txt with its
        // letter case as given.
        removals->append({QString(it.value()).replace(u'\\', u'/').toUtf8(), written});
    }
    // One spelling of the records: in the order of their paths.
    std::sort(removals->begin(), removals->end(),
              [](const auto &a, const auto &b) { return a.path < b.path; });
    return Outcome::success();
}

} // namespace RemovalRecords
