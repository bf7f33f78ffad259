#include "formats/ArchiveIndex.h"

#include <cstdlib>

// A version 2 index from the network: whatever is accepted reads back as written, and every
// file's chunks tile it, each within the cutter's bounds, so that a player can take each
// chunk's offsets from the running sums without checking them again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString why;
    const auto index = ArchiveIndex::parse(bytes, &why);
    if (!index)
        return why.isEmpty() ? (std::abort(), 0) : 0;
    if (index->toText() != bytes)
        std::abort();
    const auto cutting = index->cutting();
    if (!cutting) {
        if (!index->removals().isEmpty())
            std::abort();
        for (const ArchiveIndex::Entry &entry : index->entries())
            if (!entry.chunks.isEmpty())
                std::abort();
        return 0;
    }
    if (!ChunkCutter::valid(*cutting))
        std::abort();
    for (const ArchiveIndex::Entry &entry : index->entries()) {
        if (entry.isChunked() == entry.chunks.isEmpty())
            std::abort();
        qint64 covered = 0;
        qint64 compressed = 0;
        for (qsizetype i = 0; i < entry.chunks.size(); ++i) {
            const ArchiveIndex::Chunk &chunk = entry.chunks[i];
            const bool last = i + 1 == entry.chunks.size();
            if (chunk.size < (last ? 1 : cutting->minSize) || chunk.size > cutting->maxSize ||
                chunk.compressedSize < 1 || chunk.hash.size() != ArchiveIndex::kEntryHashBytes ||
                (entry.method == 0 && chunk.compressedSize != chunk.size))
                std::abort();
            covered += chunk.size;
            compressed += chunk.compressedSize;
        }
        if (!entry.chunks.isEmpty() &&
            (covered != qint64(entry.size) || compressed != qint64(entry.compressedSize)))
            std::abort();
    }
    QByteArray previous;
    for (const ArchiveIndex::Removal &removal : index->removals()) {
        if (removal.path <= previous || removal.contentHashes.isEmpty())
            std::abort();
        previous = removal.path;
    }
    return 0;
}
