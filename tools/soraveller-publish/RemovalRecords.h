#pragma once

#include "formats/ArchiveIndex.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

// What an update records as removed (add --remove): each path given, with the BLAKE2b-256 of
// every content the published updates wrote there, so that a player removes the file only while
// it holds one of them and never a file of its own making that took the name.
namespace RemovalRecords {

// The records for paths (as they lie in the game folder, "/" between folders), read from the
// published updates 0 .. count-1 (their indices, or the archives where they have none) and held
// against the staged archive: a path no update wrote, one the staged archive writes, or one that
// is no file's path is refused.
Outcome collect(const QString &serverFolder, qint64 count, const QStringList &paths,
                const QString &stagedArchive, QList<ArchiveIndex::Removal> *removals);

} // namespace RemovalRecords
