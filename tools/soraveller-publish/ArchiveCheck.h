#pragma once

#include "Publisher.h"

#include <QString>

// What the updater would say of an archive on disk with its signature beside it, read in one
// pass: the signature checked against the publisher's key for the archive's own name, and the
// pre-scan to the last byte and checksum, the two reading side by side.
namespace ArchiveCheck {

// Empty when the updater would install the archive; otherwise why not. knownBlake2b, when given,
// is the archive's hash already taken as it arrived.
QString verdict(const QString &publicKeyText, const QString &archivePath, const QString &name,
                const Publisher::Progress &progress, const QByteArray &knownBlake2b = {});

} // namespace ArchiveCheck
