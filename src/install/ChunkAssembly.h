#pragma once

#include "formats/ArchiveIndex.h"
#include "formats/ChunkBytes.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>

#include <functional>

// A file made of its chunks: those its old copy lends read from that copy, the others from the
// files their fetched bytes were kept in. Each chunk is checked against its signed hash as it is
// copied, and the whole file against its content hash: a copy that changed since it was cut, or
// kept bytes damaged on the disk, fail the file rather than slip into it.
namespace ChunkAssembly {

struct Chunk
{
    ArchiveIndex::Chunk chunk;
    qint64 localOffset = -1; // where the old copy holds it; -1: its bytes are in keptPath
    QString keptPath;
    qint64 archiveOffset = 0; // where its bytes lie in its update's archive
};

struct File
{
    QString localPath;      // the old copy that lends chunks
    QList<Chunk> chunks;    // in order, tiling the file
    bool deflated = false;  // kept bytes inflate to the chunk, rather than being it
    bool isEmpty() const { return chunks.isEmpty(); }
};

// Whether the file kept for a fetched chunk holds exactly its bytes; take, when given, hears
// the chunk's uncompressed bytes as they come out.
bool holdsKept(const Chunk &chunk, bool deflated, const ChunkBytes::Take &take = {});

// Hands the file's bytes to write in order; an outcome with no message when write refused them.
using Write = std::function<bool(const char *data, qint64 size, qint64 offset)>;
Outcome write(const ArchiveIndex::Entry &entry, const QString &shownName, const File &file,
              const Write &write);

} // namespace ChunkAssembly
