#pragma once

#include "formats/ArchiveIndex.h"
#include "formats/ChunkCutter.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// An archive as it is published for chunk fetching: every file cut by the chunk cutter, and
// every deflated entry deflated again with a full flush at each chunk's end (ChunkDeflater), so
// that each chunk's compressed bytes are a range of the archive that inflates on its own.
// Stored entries are chunked as ranges of their data and copied as they are. Names, CRC-32,
// uncompressed sizes, methods, flags, modes, times and the order stay the operator's; only the
// compressed sizes and the offsets change, in the local headers, the data descriptors, the
// central directory and the end records (Zip64 forms included).
namespace ChunkedArchive {

struct Result
{
    QHash<QByteArray, QList<ArchiveIndex::Chunk>> chunks; // by stored name
    bool rewritten = false; // the target was written: some entry was deflated again
    int deflatedEntries = 0;
    qint64 compressedBefore = 0; // of the deflated entries
    qint64 compressedAfter = 0;
    qint64 chunkCount = 0;
};

using Progress = std::function<void(qint64 done, qint64 total)>;

// Cuts the archive at sourcePath, which the updater's checks have accepted. When an entry of it
// is deflated, the archive as published is written to targetPath (no other file is touched);
// otherwise nothing is written and the source is the archive to publish.
Outcome make(const QString &sourcePath, const QString &targetPath,
             const ChunkCutter::Parameters &parameters, const Progress &progress, Result *result);

// The index of the archive to publish, built as IndexWriter builds one, with each file's chunks.
ArchiveIndex withChunks(const ArchiveIndex &index, const Result &result,
                        const ChunkCutter::Parameters &parameters);

} // namespace ChunkedArchive
