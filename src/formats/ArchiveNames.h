#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>

struct archive;
struct archive_entry;

// How names cross into libarchive and back, which differs by system: on POSIX they travel as
// bytes (ZipReader keeps its thread's character locale UTF-8 meanwhile); on Windows as wide text
// only, since the narrow calls would lose any character outside the player's code page. Its
// POSIX side is in ArchiveNamesPosix.cpp, its Windows side in ArchiveNamesWindows.cpp, chosen
// by CMake as util/Platform's are.
class ArchiveNames
{
public:
    // Opens the ZIP archive at path in reader, which supports the format already; returns
    // libarchive's status.
    int open(archive *reader, const QString &path, size_t blockSize);
    // The current entry's name as the archive's directory stores its bytes; empty when the
    // library has none.
    QByteArray storedName(archive_entry *entry) const;
    // The path a disk writer is to write the entry to.
    static void setWritePath(archive_entry *entry, const QString &path);

private:
    QSet<QByteArray> m_unflaggedNames; // Windows: the names whose stored bytes are not UTF-8
};
