/*
 * Checks installed files against their index entries. damaged() shares the file pieces among a few
 * threads; each locates its file with find() and compares it with holds(), and the flags they set
 * are gathered after the joins.
 */
#include "update/InstalledFiles.h"

#include "formats/Blake2bStream.h"
#include "formats/EntryName.h"
#include "formats/ZipReader.h"
#include "util/FolderNames.h"

#include <QFileInfo>

#include <atomic>
#include <thread>

namespace {

bool holds(const QString &path, const ArchiveIndex::Entry &entry)
{
    // The size is compared first, so a file of the wrong length is never read for its hash.
    return quint64(QFileInfo(path).size()) == entry.size &&
           Blake2bStream::ofFile(path, {}, ArchiveIndex::kEntryHashBytes) == entry.contentHash;
}

} // namespace

namespace InstalledFiles {

QString find(const QString &root, const ArchiveIndex::Entry &entry)
{
    QStringList parts;
    if (EntryName::split(ZipReader::decodeName(entry.storedName), &parts) != Reason::None)
        return {};
    QString path = root;
    for (const QString &part : std::as_const(parts)) {
        // Each part is looked up in the folder reached so far, so the path carries the spelling on
        // disk from one level to the next.
        path += u'/' + FolderNames::spellingIn(path, part);
        const QFileInfo info(path);
        // Links are not followed: an install never writes through one.
        if (!info.exists() || info.isSymLink())
            return {};
    }
    return QFileInfo(path).isFile() ? path : QString();
}

QList<FinalState::Piece> damaged(const QString &root, const QList<FinalState::Piece> &pieces)
{
    QList<const FinalState::Piece *> files;
    for (const FinalState::Piece &piece : pieces)
        if (!piece.entry.isFolder())
            files.append(&piece);
    // One char per file: threads write to separate elements, which needs no lock.
    QList<char> bad(files.size(), 0);
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        // fetch_add gives each index to one thread only, and a thread stops at its first index
        // past the end.
        for (qsizetype i; (i = next.fetch_add(1)) < files.size();) {
            const QString path = find(root, files[i]->entry);
            bad[i] = path.isEmpty() || !holds(path, files[i]->entry);
        }
    };
    // Hashing goes at the disk's speed with the second core on it too.
    const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < cores; ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    // Gathered by index, so the result keeps the order of pieces whichever thread finished first.
    QList<FinalState::Piece> found;
    for (qsizetype i = 0; i < files.size(); ++i)
        if (bad[i])
            found.append(*files[i]);
    return found;
}

} // namespace InstalledFiles
