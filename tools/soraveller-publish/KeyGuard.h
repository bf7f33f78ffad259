#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

class ServerFolder;

// A signature by another key than the folder's strands every player whose updater trusts the
// folder's key alone: every later update is refused ("signed with key id ..."). So a key that
// differs from the one the folder's last signature names is refused, both ids named, unless the
// operator says a change is meant; and saying so with the folder's own key is refused too.
namespace KeyGuard {

// besides: an archive index whose signature does not speak for the folder (the one resign
// replaces), or -1.
Outcome check(const ServerFolder &folder, const QString &secretKeyPath, const QByteArray &keyId,
              qint64 besides, bool newKey);

} // namespace KeyGuard
