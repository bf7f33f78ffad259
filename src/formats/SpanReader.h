#pragma once

#include "formats/ArchiveIndex.h"
#include "util/Outcome.h"

#include <QString>

#include <functional>

// One entry's span of an archive, held on its own (fetched by range, or kept from a fetch that
// was cut): its local header held against the signed index, its data inflated, and every byte
// checked against what the index signs (size, CRC-32 and BLAKE2b-256) before it is taken as the
// entry's. The game's archives store or deflate; a span in another method is not read here, and
// its update comes whole instead.
namespace SpanReader {

// Whether the entry's span can be read on its own.
bool canRead(const ArchiveIndex::Entry &entry);

// Hands the entry's uncompressed bytes to take, block by block, with their offset; take returns
// false to stop (a write that failed), and the failure then has no reason: it is the caller's. The last block is handed
// before the content's hash is checked, so a caller writes into a place that is not yet the
// file's own, and takes the bytes only when this succeeds.
using Take = std::function<bool(const char *data, qint64 size, qint64 offset)>;
Outcome read(const QString &spanPath, const ArchiveIndex::Entry &entry, const Take &take);

// Whether the file at path holds exactly the span the index signs for entry (its length and
// BLAKE2b-256): what a fetch left is kept only when it does.
bool holdsSpan(const QString &path, const ArchiveIndex::Entry &entry);

} // namespace SpanReader
