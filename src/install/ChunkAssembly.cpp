/*
 * Rebuilds one file by passing its chunks, from either source, through a single callback, so that
 * the write offset and the whole-file hash advance over the same bytes. The final check comes
 * after everything has been handed to write, so the output counts only once success is returned.
 */
#include "install/ChunkAssembly.h"

#include "formats/Blake2bStream.h"
#include "formats/Refusal.h"

#include <QFile>

namespace ChunkAssembly {

bool holdsKept(const Chunk &chunk, bool deflated, const ChunkBytes::Take &take)
{
    QFile kept(chunk.keptPath);
    // Comparing sizes first keeps a file of the wrong length from being read into memory.
    if (kept.size() != chunk.chunk.compressedSize || !kept.open(QIODevice::ReadOnly))
        return false;
    return ChunkBytes::holds(kept.readAll(), chunk.chunk.hash, chunk.chunk.size, deflated, take);
}

Outcome write(const ArchiveIndex::Entry &entry, const QString &shownName, const File &file,
              const Write &write)
{
    QFile local(file.localPath);
    bool localOpen = false;
    Blake2bStream whole(ArchiveIndex::kEntryHashBytes);
    qint64 at = 0;
    // Tells a refusal by write apart from wrong bytes, which would otherwise be reported as a
    // changed or damaged source.
    bool written = true;
    const ChunkBytes::Take take = [&](const char *data, qint64 size) {
        if (!write(data, size, at)) {
            written = false;
            return false;
        }
        whole.add(data, size);
        at += size;
        return true;
    };
    for (const Chunk &chunk : file.chunks) {
        bool right = false;
        if (chunk.localOffset >= 0) {
            if (!localOpen)
                localOpen = local.open(QIODevice::ReadOnly);
            const QByteArray bytes = localOpen && local.seek(chunk.localOffset)
                                         ? local.read(chunk.chunk.size)
                                         : QByteArray();
            right = ChunkBytes::holds(bytes, chunk.chunk.hash, chunk.chunk.size, false, take);
            if (!right && written)
                return Refusal::blocked(Reason::ChangedWhileRead, shownName);
        } else {
            right = holdsKept(chunk, file.deflated, take);
            if (!right && written)
                return Refusal::refusedEntry(Reason::NotTheIndexed, shownName);
        }
        if (!written)
            return Outcome::failure(ErrorKind::Disk, QString());
    }
    // Chunks can each be right and still not make the file: two of 100 and 50 bytes leave at at
    // 150, which fails an entry of 200.
    if (at != qint64(entry.size) || whole.finish() != entry.contentHash)
        return Refusal::refusedEntry(Reason::NotTheIndexed, shownName);
    return Outcome::success();
}

} // namespace ChunkAssembly
