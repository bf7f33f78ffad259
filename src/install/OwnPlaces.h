#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The places in the game folder that are the updater's own: the counter and its temporary, INIT
// as a file, the archives with their downloads, validators and signatures, the log and its rolled
// copy, the lock that keeps a second updater out, and the extraction's temporaries wherever they
// stand. An archive that wrote one of them could count what is not installed, or make every
// later install fail, so an entry that names one in any spelling the file system would take for
// it is refused. The updater's executable and updater.ini are not among them: an archive
// replaces them to move players to a new updater or server. The names come from the units that
// own them.
namespace OwnPlaces {

// Whether the entry at path (its components below the game folder) names one of them, or leads
// through one; folder tells whether the entry is a folder.
bool isOwn(const QStringList &path, bool folder);

struct Place
{
    QString path; // below the game folder, "/" between components
    bool folder = false;
};

// The updater's executable (under the names of both systems) and its settings, at the top of the
// game folder: an update may replace them, yet nothing else puts an older copy back, for the
// operator may have delivered a newer one (a key or a server) another way.
QStringList updaterFiles();
// Whether path (components below the game folder) names one of them, in any spelling the file
// system would take for it.
bool isUpdaterFile(const QStringList &path);

// What stands in every game folder the updater runs in, whatever the archives hold: its
// executable (under the names of both systems, for an archive goes to players of both), its
// settings, the counter in its folder, the log and the lock. An archive that needs a folder
// where one of these files stands, or a file where the counter's folder stands, fails on every
// player.
QList<Place> standing();

} // namespace OwnPlaces
