#include "formats/ArchiveNames.h"

#include "formats/ZipDirectory.h"
#include "util/Platform.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace {

const wchar_t *wideOf(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

} // namespace

int ArchiveNames::open(archive *reader, const QString &path, size_t blockSize)
{
    // libarchive on Windows hands names over as wide text only: names without the UTF-8 flag are
    // decoded as Latin-1, which gives their stored bytes back one for one, so that they are
    // decoded as on Linux; the directory tells which names those are.
    archive_read_set_format_option(reader, "zip", "hdrcharset", "CP28591");
    QFile directory(path);
    // Windows' libarchive also turns "\\" into "/" in the names it hands over.
    constexpr quint16 kUtf8Flag = 0x0800; // general purpose bit 11: the name is UTF-8
    if (directory.open(QIODevice::ReadOnly))
        for (ZipDirectory::Entry entry : ZipDirectory::read(directory).entries)
            if (!(entry.flags & kUtf8Flag))
                m_unflaggedNames.insert(entry.name.replace('\\', '/'));
    const QString systemPath = Platform::systemPath(path);
    return archive_read_open_filename_w(reader, wideOf(systemPath), blockSize);
}

QByteArray ArchiveNames::storedName(archive_entry *entry) const
{
    if (const wchar_t *named = archive_entry_pathname_w(entry)) {
        const QString wide = QString::fromWCharArray(named);
        const QByteArray asLatin1 = wide.toLatin1();
        if (QString::fromLatin1(asLatin1) == wide && m_unflaggedNames.contains(asLatin1))
            return asLatin1;
        return wide.toUtf8(); // flagged: its stored bytes are its UTF-8
    }
    const char *raw = archive_entry_pathname(entry);
    return raw ? QByteArray(raw) : QByteArray();
}

void ArchiveNames::setWritePath(archive_entry *entry, const QString &path)
{
    // Wide, in the system's own form: the narrow call would write "Niño.wav" under another
    // name, and a path past 260 characters would not be reached.
    const QString systemPath = Platform::systemPath(path);
    archive_entry_copy_pathname_w(entry, wideOf(systemPath));
}
