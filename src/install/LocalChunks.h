#pragma once

#include "formats/ArchiveIndex.h"
#include "formats/ChunkCutter.h"

#include <QList>
#include <QString>

// The chunks a file already in the folder can lend to its new version. The copy is cut as the
// publisher cut the new file, so every stretch the two share away from the changed regions comes
// out as the same chunk with the same hash. Near a change the copy's cuts may take a while to fall
// back in step with the publisher's; there a chunk is still found where its lent neighbours put
// it. What it lends is checked again when it is copied.
namespace LocalChunks {

// For each of the new file's chunks (in order, tiling it), where the copy at path holds its bytes,
// or -1. All -1 when no plain file stands there (a link, a folder, a device lends nothing) or it
// cannot be read.
QList<qint64> lend(const QString &path, const ChunkCutter::Parameters &cutting,
                   const QList<ArchiveIndex::Chunk> &chunks);

} // namespace LocalChunks
