#pragma once

#include "install/FolderIndex.h"
#include "install/PreScan.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

// Where each entry of an archive lands in a folder, names matched as FolderIndex matches them,
// decided for all entries before anything is written. The player decides it against its game
// folder; the pre-scan against a folder that holds only what stands in every game folder (see
// OwnPlaces::standing), so that an archive at odds with itself (a file and a folder under one
// name, whatever its case) or with the updater's own places is refused wherever it is judged.
namespace Placement {

struct Target
{
    QString path;           // relative to the root, names as they stand or will stand
    bool create = true;     // false for a folder that already exists
    bool replaces = false;  // an existing file stands there
    QStringList newFolders; // relative; the folders this entry is the first to need
};

struct Conflict
{
    qsizetype entry = -1; // the entry that cannot be placed; negative: none
    Reason reason = Reason::None; // why it cannot be placed
};

// Fills targets, one for each entry, as long as each finds its place in index.
Conflict plan(const QList<PreScan::Entry> &entries, FolderIndex &index, QList<Target> *targets);

// Whether no two entries of the archive name one file or folder, in any spelling the file system
// takes as one; the later one named when two do.
Outcome writtenOnce(const QList<PreScan::Entry> &entries);

// Whether the archive's entries fit together in a folder that holds only the updater's standing
// files and folders, each named once; the reason when they do not.
Outcome fitsBesideOwnFiles(const QList<PreScan::Entry> &entries);

} // namespace Placement
