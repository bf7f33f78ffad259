#pragma once

#include "formats/ArchiveIndex.h"
#include "util/EventLog.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>

// The files updates take away. A signed index lists each with the contents updates wrote there;
// a player's file is taken away only when it holds one of them, so a file the player changed
// (a saved setting, a mod) stays. Nothing is followed: a removal that would leave the game folder,
// touch one of the updater's own files or pass through a link is refused before anything of its
// update is placed.
namespace Removals {

// Whether every removal may be made in the game folder at root.
Outcome check(const QString &root, const QList<ArchiveIndex::Removal> &removals);

// Takes away each listed file that holds what an update wrote there, then every folder that
// leaves empty; what stays, and why, goes to the log. Returns how many files went.
int apply(const QString &root, const QList<ArchiveIndex::Removal> &removals, EventLog &log);

} // namespace Removals
