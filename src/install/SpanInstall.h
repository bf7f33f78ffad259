#pragma once

#include "formats/ArchiveIndex.h"
#include "install/ChunkAssembly.h"
#include "install/PreScan.h"
#include "net/TransferLimits.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>

class SpaceClaim;

// Installs entries of several archives at once from their spans, as one whole-or-nothing
// install: the same judgement of names and places as a whole archive's, every place decided and
// the room measured before the first byte, each span's bytes checked against the signed index
// as they are written, and nothing placed until every file is written and on the disk.
namespace SpanInstall {

struct Piece
{
    ArchiveIndex::Entry entry;
    QString spanPath; // where its span is held; empty for a folder
    QString placeAs;  // the name to install it under, when not the entry's own
    // When not empty, the file is made of these chunks (some lent by its old copy) instead.
    ChunkAssembly::File chunks;
};

// The entries as an install sees them, judged by the rules a whole archive is held to: safe
// names below the folder, none of the updater's own places, no two at odds with each other, and
// only methods a span can be read in. entries follows pieces.
Outcome judge(const QList<Piece> &pieces, QList<PreScan::Entry> *entries);

struct Install
{
    QString folder;
    QList<Piece> pieces;
    SpaceClaim *claim = nullptr;
    qint64 keepFree = TransferLimits::kReservedSpace;
};
// Whether the install would find its places and its room, with bytesBefore more on the disk
// first (the spans still to fetch): asked before the first byte is fetched.
Outcome checkRoom(const Install &install, qint64 bytesBefore);
// Stages every piece's file (and folder), then places them all.
Outcome run(const Install &install);

} // namespace SpanInstall
