#pragma once

#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

// What the updater would say of an archive on disk with its signature beside it, read in one
// pass: the signature checked against the publisher's key for the archive's own name, and the
// pre-scan to the last byte and checksum, the two reading side by side.
namespace ArchiveCheck {

// Success when the updater would install the archive; otherwise why not. knownBlake2b, when
// given, is the archive's hash already taken as it arrived.
Outcome verdict(const QString &publicKeyText, const QString &archivePath, const QString &name,
                const ToolOutput::Progress &progress, const QByteArray &knownBlake2b = {});

} // namespace ArchiveCheck
