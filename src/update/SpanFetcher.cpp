/*
 * Gathers the bytes an install needs from three places: chunks of a file already in the game
 * folder, chunks and spans kept on disk, and the server for the rest. prepare() must run first: it
 * writes the install list, totals the bytes and fills m_toFetch by update, with lentChunks()
 * deciding whether a file comes in chunks or as one span. fetch() then walks that map, asking for
 * each run of adjacent pieces, and stops at the first failure it cannot mend.
 */
#include "update/SpanFetcher.h"

#include "formats/SpanReader.h"
#include "formats/ZipReader.h"
#include "install/KeptSpans.h"
#include "install/LocalChunks.h"
#include "net/DownloadObserver.h"
#include "source/ServerLayout.h"
#include "source/UpdateSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// One update's pieces cut into runs of adjacent spans: one request each.
QList<QList<RangeFetch::Piece>> runsOf(const QList<RangeFetch::Piece> &pieces)
{
    // Needs the pieces sorted by offset, as prepare() leaves them. Pieces at 100 (length 50), 150
    // (length 30) and 200 give two runs, since the second ends at 180 and leaves a gap before the
    // third.
    QList<QList<RangeFetch::Piece>> runs;
    for (const RangeFetch::Piece &piece : pieces) {
        if (runs.isEmpty() ||
            runs.last().last().offset + runs.last().last().length != piece.offset)
            runs.append(QList<RangeFetch::Piece>());
        runs.last().append(piece);
    }
    return runs;
}

} // namespace

SpanFetcher::SpanFetcher(UpdateSource &source, QString root, EventLog &log)
    : m_source(source), m_root(std::move(root)), m_log(log)
{
}

// Appends exactly one install entry for each piece, in the same order. The second loop pairs the
// two lists by position, so install must come in empty. False means the folder for kept spans
// could not be made, and nothing has been added.
bool SpanFetcher::prepare(const QList<FinalState::Piece> &pieces,
                          QList<SpanInstall::Piece> *install)
{
    if (!KeptSpans::make(m_root))
        return false;
    QSet<QString> wanted;
    const QDir folder(KeptSpans::folder(m_root));
    for (const FinalState::Piece &piece : pieces) {
        // A folder has no bytes to fetch: with neither chunks nor a span path, the second loop
        // passes over it.
        if (piece.entry.isFolder()) {
            install->append({piece.entry, QString(), piece.placeAs, {}});
            continue;
        }
        SpanInstall::Piece span{piece.entry, QString(), piece.placeAs, lentChunks(piece)};
        // A file comes either in chunks or as one span, so the span path stays empty when its old
        // copy lends something.
        if (span.chunks.isEmpty()) {
            span.spanPath = folder.filePath(KeptSpans::nameOf(qint64(piece.update), piece.entry.offset));
            wanted.insert(QFileInfo(span.spanPath).fileName());
        }
        for (const ChunkAssembly::Chunk &chunk : std::as_const(span.chunks.chunks))
            if (!chunk.keptPath.isEmpty())
                wanted.insert(QFileInfo(chunk.keptPath).fileName());
        install->append(span);
    }
    // Called once wanted names every chunk and span file of this run, and before the loop below
    // looks for them on disk.
    KeptSpans::keepOnly(m_root, wanted);
    for (qsizetype i = 0; i < install->size(); ++i) {
        const SpanInstall::Piece &piece = (*install)[i];
        for (const ChunkAssembly::Chunk &chunk : piece.chunks.chunks) {
            if (chunk.keptPath.isEmpty())
                continue;
            if (ChunkAssembly::holdsKept(chunk, piece.chunks.deflated)) {
                m_keptBytes += chunk.chunk.compressedSize;
                continue;
            }
            // What failed its check must go: fetch() takes a file at this path as a sign that the
            // piece has arrived, and would not ask for it again.
            QFile::remove(chunk.keptPath);
            RangeFetch::Piece fetched{chunk.archiveOffset,
                                      chunk.chunk.compressedSize, chunk.keptPath,
                                      chunk.chunk.hash};
            fetched.deflated = piece.chunks.deflated;
            fetched.inflatedSize = chunk.chunk.size;
            m_toFetch[pieces[i].update].append(fetched);
            m_fetchBytes += chunk.chunk.compressedSize;
        }
        if (piece.spanPath.isEmpty())
            continue;
        if (SpanReader::holdsSpan(piece.spanPath, piece.entry)) {
            m_keptBytes += piece.entry.length;
            continue;
        }
        QFile::remove(piece.spanPath);
        m_toFetch[pieces[i].update].append(
            {piece.entry.offset, piece.entry.length, piece.spanPath, piece.entry.spanHash});
        m_fetchBytes += piece.entry.length;
    }
    // One request per run of adjacent bytes: chunks and spans of an update in archive order.
    for (QList<RangeFetch::Piece> &list : m_toFetch)
        std::sort(list.begin(), list.end(),
                  [](const RangeFetch::Piece &a, const RangeFetch::Piece &b) {
                      // Chunks and spans were queued in install order, and runsOf() joins only
                      // neighbours in the list.
                      return a.offset < b.offset;
                  });
    return true;
}

QString SpanFetcher::localPath(const QString &root, const FinalState::Piece &piece)
{
    return QDir(root).filePath(piece.placeAs.isEmpty()
                                   ? ZipReader::decodeName(piece.entry.storedName)
                                   : piece.placeAs);
}

bool SpanFetcher::mayLend(const QString &root, const FinalState::Piece &piece)
{
    // Lending needs the old copy's cutting, the chunk list and a known place for the data in the
    // archive, from which the chunk offsets are counted.
    if (!piece.cutting || piece.entry.chunks.isEmpty() || piece.entry.dataOffset() < 0)
        return false;
    // isFile() follows links, so a link to a file has to be turned away by its own test.
    const QFileInfo info(localPath(root, piece));
    return !info.isSymLink() && info.isFile();
}

ChunkAssembly::File SpanFetcher::lentChunks(const FinalState::Piece &piece)
{
    const ArchiveIndex::Entry &entry = piece.entry;
    if (!mayLend(m_root, piece))
        return {};
    const QString localPath = SpanFetcher::localPath(m_root, piece);
    const QList<qint64> lentAt = LocalChunks::lend(localPath, *piece.cutting, entry.chunks);
    // In a ZIP entry, method 0 means stored; every other method is treated here as deflated.
    ChunkAssembly::File file{localPath, {}, entry.method != 0};
    bool lent = false;
    qint64 inArchive = entry.dataOffset();
    const QDir folder(KeptSpans::folder(m_root));
    for (qsizetype i = 0; i < entry.chunks.size(); ++i) {
        const ArchiveIndex::Chunk &chunk = entry.chunks[i];
        if (lentAt[i] >= 0) {
            file.chunks.append({chunk, lentAt[i], QString(), inArchive});
            // Lent bytes are counted unpacked, while m_keptBytes and m_fetchBytes count them as
            // they lie in the archive.
            m_lentBytes += chunk.size;
            lent = true;
        } else {
            const QString kept =
                folder.filePath(KeptSpans::nameOf(qint64(piece.update), inArchive));
            // A kept path marks a chunk that is not lent; prepare() goes by it to check or fetch
            // the chunk.
            file.chunks.append({chunk, -1, kept, inArchive});
        }
        // Moves on for lent chunks too, or later offsets and kept names would be wrong: data at
        // 1000 with chunks of 300 and 200 compressed bytes puts them at 1000 and 1300.
        inArchive += chunk.compressedSize;
    }
    // A file its old copy lends nothing to comes as its span, as any other.
    return lent ? file : ChunkAssembly::File{};
}

SpanFetcher::Result SpanFetcher::fetch(DownloadObserver &progress,
                                       const std::function<void(double)> &announce)
{
    qint64 received = 0;
    progress.bodyStarted(0, double(m_fetchBytes));
    for (auto it = m_toFetch.cbegin(); it != m_toFetch.cend(); ++it) {
        const double update = it.key();
        bool announced = false;
        for (const QList<RangeFetch::Piece> &run : runsOf(it.value())) {
            const auto ask = [&](const QList<RangeFetch::Piece> &pieces) {
                return m_source.pieces(update, pieces, [&](qint64 bytes) {
                    // An update is announced when its first bytes arrive, not when they are asked
                    // for, and once however many runs it has.
                    if (!announced && announce)
                        announce(update);
                    announced = true;
                    received += bytes;
                    progress.progressed(received);
                });
            };
            // Marks the progress before this run, so that a second try does not count the same
            // bytes twice.
            const qint64 before = received;
            RangeFetch::Result fetched = ask(run);
            // Bytes that are not the signed ones may have been spoiled on their way: the pieces
            // not kept yet are asked for once more before the archive is judged to be wrong.
            if (fetched.outcome.kind == ErrorKind::Signature && !fetched.wholeBody) {
                QList<RangeFetch::Piece> rest;
                received = before;
                for (const RangeFetch::Piece &piece : run) {
                    // Only pieces already on disk keep their share. If a run of three 100-byte
                    // pieces began at 500 and two are there, the count resumes at 700 and the
                    // third alone is asked for.
                    if (QFile::exists(piece.path))
                        received += piece.length;
                    else
                        rest.append(piece);
                }
                m_log.record(ServerLayout::archiveName(update) + QStringLiteral(": ") +
                             fetched.outcome.message + QStringLiteral("; asked once more"));
                if (!rest.isEmpty())
                    fetched = ask(rest);
            }
            if (!fetched.outcome.ok()) {
                // A wholeBody result was not asked for again above; its flag goes to the caller
                // and its message stays without the archive's name.
                Result result{fetched.outcome, fetched.wholeBody, update};
                if (!result.wholeBody)
                    result.outcome.message =
                        ServerLayout::archiveName(update) + QStringLiteral(": ") + result.outcome.message;
                progress.finished(DownloadResult{});
                return result;
            }
        }
    }
    // The observer is told of the end on success and on failure alike, even when there was nothing
    // to fetch. The 0 returned names no update; that field has a meaning only on failure.
    progress.finished(DownloadResult{});
    return {Outcome::success(), false, 0};
}
