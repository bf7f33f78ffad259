#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Replaces the file at path with bytes so that a crash or power loss leaves either the old
// content or the new, never an empty or torn file: temporary beside it, flushed, renamed over.
Outcome write(const QString &path, const QByteArray &bytes);

// Makes a finished file and its name durable: fsync of the file, then of its folder.
bool syncFile(const QString &path);
bool syncFolder(const QString &folder);

} // namespace AtomicFile
