#pragma once

#include "transfer/index/ArchiveIndex.h"
#include "util/Outcome.h"

#include <QString>

class MinisignSigner;

// The publisher's side of an archive's index: read from the archive itself (its directory and
// local headers for the spans, libarchive for each entry's uncompressed bytes), signed with the
// publisher's key for its own name, and written beside the archive.
namespace IndexWriter {

// The index of the archive at archivePath; an archive the updater's readings disagree on has
// none.
Outcome build(const QString &archivePath, ArchiveIndex *index);

// Builds the index of the archive archiveName in serverFolder, then writes it and its signature
// beside it, each through a temporary renamed into place.
Outcome publish(const QString &serverFolder, const QString &archiveName,
                const MinisignSigner &signer, qint64 timestamp);

} // namespace IndexWriter
