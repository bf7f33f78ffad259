#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace AtomicFile {

// Replaces the file at path with bytes so that a crash or power loss leaves either the old
// content or the new, never an empty or torn file: temporary beside it, flushed, renamed over.
Outcome write(const QString &path, const QByteArray &bytes);
// The same, the new file given permissions before it takes the name, whatever the umask.
Outcome write(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions);

// The hidden name beside a file under which write() prepares its new content.
QString temporaryName(const QString &fileName);

} // namespace AtomicFile
