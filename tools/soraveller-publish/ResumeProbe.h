#pragma once

#include "ServedHeaders.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class ServedFetch;

// What an archive's response promises a player whose download is cut: a size to show and check,
// a validator to resume under, and ranges answered with the archive's own bytes. The last is
// asked the way the updater's resume asks, for the archive's last KiB.
namespace ResumeProbe {

// The warnings for name, downloaded whole at downloaded from servedFrom with headers; each
// without its "warning: ".
QStringList warnings(ServedFetch &fetch, const QString &name, const QString &downloaded,
                     const QUrl &servedFrom, const ServedHeaders::Headers &headers);

} // namespace ResumeProbe
