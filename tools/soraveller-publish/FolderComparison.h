#pragma once

#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

// Whether a server serves the published folder's own copy of an archive and its signature: a
// CDN that still serves an older copy after a fix sends players what the operator replaced.
namespace FolderComparison {

// Success when folder holds name with the bytes whose BLAKE2b is servedBlake2b (downloaded lies
// at downloaded) and the same signature bytes.
Outcome compare(const QString &folder, const QString &name, const QString &downloaded,
                const QByteArray &servedBlake2b, const QByteArray &signature,
                const ToolOutput::Progress &progress);

} // namespace FolderComparison
