#pragma once

#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

// An archive on its way into the server folder: copied beside its final name and hashed in the
// same read, while the updater's pre-scan reads the same file from the same cached pages. It
// takes its name only once it is whole, flushed, accepted and signed.
namespace ArchiveCopy {

struct Copied
{
    QByteArray blake2b; // what its prehashed signature covers
    qint64 bytes = 0;
};

// The hidden temporary an archive is copied to beside its name: ".<name>.tmp".
QString temporaryPath(const QString &folder, const QString &name);
// The hidden temporary its form in chunks is written to before it takes the copy's place or,
// for an archive already published, the archive's: ".<name>.chunked.tmp".
QString chunkedPath(const QString &folder, const QString &name);
constexpr char kChunkedSuffix[] = ".chunked";
// Copies archivePath into folder as name's temporary, hashing it and pre-scanning it to its last
// byte as it goes: all that can be known of the archive before a key is opened. Fails, leaving
// nothing behind, when the updater would refuse the archive (said in English, the player's words
// quoted), when the source changes meanwhile, or when the folder cannot take it.
Outcome stage(const QString &archivePath, const QString &folder, const QString &name,
              const ToolOutput::Progress &progress, Copied *copied);
// The staged copy takes its name, never over a file that has it.
Outcome place(const QString &folder, const QString &name);

} // namespace ArchiveCopy
