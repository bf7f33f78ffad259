#include "install/LocalChunks.h"

#include "formats/Blake2bStream.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace LocalChunks {

namespace {

struct Place
{
    qint64 offset = 0;
    qint64 size = 0;
};

// Whether the copy holds the chunk's bytes at offset.
bool holdsAt(QFile &file, qint64 offset, const ArchiveIndex::Chunk &chunk)
{
    if (offset < 0 || offset + chunk.size > file.size() || !file.seek(offset))
        return false;
    const QByteArray bytes = file.read(chunk.size);
    if (bytes.size() != chunk.size)
        return false;
    Blake2bStream hash(int(chunk.hash.size()));
    hash.add(bytes.constData(), bytes.size());
    return hash.finish() == chunk.hash;
}

// Chunks the copy's own cuts missed, looked for where the nearest lent chunk before them (then
// after them) puts them: one read and hash per candidate, and only for chunks not found yet, so
// a file that changed little costs little more than its cutting.
void followNeighbours(QFile &file, const QList<ArchiveIndex::Chunk> &chunks,
                      QList<qint64> &offsets)
{
    QList<qint64> starts; // of each chunk in the new file
    qint64 at = 0;
    for (const ArchiveIndex::Chunk &chunk : chunks) {
        starts.append(at);
        at += chunk.size;
    }
    const qsizetype count = chunks.size();
    QList<qint64> tried(count, -1);
    // The shift from the new file to the copy that the lent chunk last seen gives.
    const auto pass = [&](qsizetype from, qsizetype to, qsizetype step) {
        bool known = false;
        qint64 shift = 0;
        for (qsizetype i = from; i != to; i += step) {
            if (offsets[i] < 0 && known && tried[i] != starts[i] + shift) {
                tried[i] = starts[i] + shift;
                if (holdsAt(file, tried[i], chunks[i]))
                    offsets[i] = tried[i];
            }
            if (offsets[i] >= 0) {
                known = true;
                shift = offsets[i] - starts[i];
            }
        }
    };
    pass(0, count, 1);
    pass(count - 1, -1, -1);
}

} // namespace

QList<qint64> lend(const QString &path, const ChunkCutter::Parameters &cutting,
                   const QList<ArchiveIndex::Chunk> &chunks)
{
    QList<qint64> offsets(chunks.size(), -1);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return offsets;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return offsets;
    const auto pieces = ChunkCutter::cut(file, cutting);
    if (!pieces)
        return offsets;
    QHash<QByteArray, Place> places;
    places.reserve(pieces->size());
    for (const ChunkCutter::Piece &piece : *pieces) {
        if (!places.contains(piece.hash))
            places.insert(piece.hash, {piece.offset, piece.size});
    }
    bool any = false;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const auto place = places.constFind(chunks[i].hash);
        if (place != places.cend() && place->size == chunks[i].size) {
            offsets[i] = place->offset;
            any = true;
        }
    }
    if (any)
        followNeighbours(file, chunks, offsets);
    return offsets;
}

} // namespace LocalChunks
