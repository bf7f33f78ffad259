#pragma once

#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

// An archive on its way into the server folder: copied beside its final name and hashed in the
// same read, while the updater's pre-scan reads the same file from the same cached pages. It
// takes its name only once it is whole, flushed and accepted.
namespace ArchiveCopy {

struct Copied
{
    QByteArray blake2b; // what its prehashed signature covers
    qint64 bytes = 0;
};

// Copies archivePath into folder as name, never over a file of that name. Fails, leaving nothing
// behind, when the updater would refuse the archive, when the source changes meanwhile, or when the
// folder cannot take it.
Outcome copyIn(const QString &archivePath, const QString &folder, const QString &name,
               const ToolOutput::Progress &progress, Copied *copied);

} // namespace ArchiveCopy
