#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <optional>

class QIODevice;

// What libarchive does not tell of a ZIP's entries, read from its central directory: which system
// made each entry (so whether its attributes hold a Unix mode), and PKWARE's Unix extra field
// (0x000d), whose part after the fixed one (times, owner) names what a hard or symbolic link
// points to, or a device's numbers. libarchive reads only the fixed part, so this is the one
// place such an entry shows.
namespace ZipDirectory {

struct Facts
{
    // The stored name of the first entry whose Unix field carries more than the fixed part.
    std::optional<QByteArray> linkedEntry;
    // Permission bits by stored name, for the entries a Unix system made.
    QHash<QByteArray, quint32> unixModes;
    // The stored names not flagged as UTF-8, as their bytes: on Windows libarchive hands names
    // over decoded, and these are the ones whose bytes must be decoded as on Linux.
    QSet<QByteArray> unflaggedNames;
};

// Nothing when the directory cannot be followed: what libarchive reads from such an archive holds
// no link either, and its entries get the default modes.
Facts read(QIODevice &archive);

} // namespace ZipDirectory
