#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

// What the web server may read. A file made under a strict umask (077, usual where secret keys
// are handled) is its owner's alone, and a web server that runs as another user answers 403 for
// it: players then see no update at all. So what the tool publishes is readable by everyone
// whatever the umask, or by the folder's group alone where the folder lets in its group and no
// one else.
namespace ServedModes {

QFileDevice::Permissions forFolder(const QString &folder);
// Gives path the permissions published files of folder take; false when it cannot.
bool apply(const QString &path, const QString &folder);

// One warning for each of names in folder (and for the folder itself) that a web server running
// as another user could not read: neither its group nor others may.
QStringList unreadable(const QString &folder, const QStringList &names);

} // namespace ServedModes
