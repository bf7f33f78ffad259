#pragma once

#include "ChunkedArchive.h"
#include "formats/ArchiveIndex.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

class MinisignSigner;

// The publisher's side of an archive's index: read from the archive itself (its directory and
// local headers for the spans, libarchive for each entry's uncompressed bytes), signed with the
// publisher's key for its own name, and written beside the archive.
namespace IndexWriter {

// The index of the archive at archivePath; an archive the updater's readings disagree on has
// none. shownAs, when given, names the archive in a refusal instead of archivePath (a staged
// copy's hidden name tells the operator nothing).
Outcome build(const QString &archivePath, ArchiveIndex *index, const QString &shownAs = {});

// The index made version 2: each file's chunks as the archive in chunks was made with them. An
// index the updater would not read back (a chunk outside the cutter's bounds) is refused here,
// before anything is published.
Outcome addChunks(ArchiveIndex *index, const ChunkedArchive::Result &chunked,
                  const QString &shownAs);

// The index of the archive archiveName in serverFolder and its signature, written beside it,
// each through a temporary renamed into place that an interruption removes.
Outcome write(const QString &serverFolder, const QString &archiveName, const ArchiveIndex &index,
              const MinisignSigner &signer, qint64 timestamp);

// The signature of the index text of the archive archiveName, written beside the index; resign
// signs an index again with it.
Outcome sign(const QString &serverFolder, const QString &archiveName, const QByteArray &text,
             const MinisignSigner &signer, qint64 timestamp);

// Builds the index of the archive archiveName in serverFolder, then writes it.
Outcome publish(const QString &serverFolder, const QString &archiveName,
                const MinisignSigner &signer, qint64 timestamp);

} // namespace IndexWriter
