#include "formats/ArchiveNames.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

int ArchiveNames::open(archive *reader, const QString &path, size_t blockSize)
{
    return archive_read_open_filename(reader, QFile::encodeName(path).constData(), blockSize);
}

QByteArray ArchiveNames::storedName(archive_entry *entry) const
{
    // Names are never converted here: under the UTF-8 locale flagged names come back as they
    // are stored, and the others are raw bytes.
    const char *raw = archive_entry_pathname(entry);
    return raw ? QByteArray(raw) : QByteArray();
}

void ArchiveNames::setWritePath(archive_entry *entry, const QString &path)
{
    archive_entry_set_pathname(entry, QFile::encodeName(path).constData());
}
