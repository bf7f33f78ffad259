#pragma once

#include "formats/ChunkCutter.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// The chunks a file already in the folder can lend to its new version: the copy is cut as the
// publisher cut the new file, so every stretch the two share outside the changed regions comes
// out as the same chunk with the same hash. What it lends is checked again when it is copied.
namespace LocalChunks {

struct Place
{
    qint64 offset = 0;
    qint64 size = 0;
};

// Where the copy at path holds each chunk (its first place, by BLAKE2b-256); nothing when no
// plain file stands there (a link, a folder, a device lends nothing) or it cannot be read.
QHash<QByteArray, Place> of(const QString &path, const ChunkCutter::Parameters &cutting);

} // namespace LocalChunks
