#include "formats/ZipReader.h"

#include "formats/Cp437.h"
#include "formats/Crc32.h"
#include "formats/ZipDirectory.h"

#include <QFile>
#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>

ZipReader::ZipReader(const QString &archivePath, std::size_t readBlock, Sums sums)
{
    // Created after the locale switch: libarchive settles its name conversions on first use.
    m_archive = archive_read_new();
    if (!m_archive) {
        m_error = QStringLiteral("sin memoria para leer el archivo");
        return;
    }
    archive_read_support_format_zip_seekable(m_archive);
    // A library without the option keeps its own check: slower, never weaker.
    if (sums == Sums::Caller)
        archive_read_set_format_option(m_archive, "zip", "ignorecrc32", "1");
    const int opened = m_names.open(m_archive, archivePath, readBlock);
    if (opened != ARCHIVE_OK) {
        fail(QStringLiteral("no es un archivo ZIP completo"));
        archive_read_free(m_archive);
        m_archive = nullptr;
    }
}

ZipReader::~ZipReader()
{
    if (m_archive)
        archive_read_free(m_archive);
}

bool ZipReader::fail(const QString &fallback)
{
    const char *said = m_archive ? archive_error_string(m_archive) : nullptr;
    m_error = said ? QString::fromLocal8Bit(said) : fallback;
    return false;
}

ZipReader::Step ZipReader::next()
{
    if (!m_archive)
        return Step::Failed;
    const int rc = archive_read_next_header(m_archive, &m_entry);
    if (rc == ARCHIVE_EOF)
        return Step::End;
    // A warning here means a name that could not be converted: nothing to trust it with.
    if (rc != ARCHIVE_OK) {
        fail(QStringLiteral("cabecera dañada"));
        return Step::Failed;
    }
    return Step::Entry;
}

// Names flagged UTF-8, and names written by tools on systems whose code page is UTF-8, arrive
// as valid UTF-8; names from Windows tools arrive in the DOS code page, where the byte pairs of
// accented UTF-8 would be box-drawing characters that no file name holds.
QString ZipReader::decodeName(const QByteArray &raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(raw);
    return utf8.hasError() ? Cp437::decode(raw) : asUtf8;
}

QByteArray ZipReader::rawName() const
{
    return m_names.storedName(m_entry);
}

QString ZipReader::name() const
{
    return decodeName(rawName());
}

ZipReader::Kind ZipReader::kind() const
{
    if (archive_entry_hardlink(m_entry))
        return Kind::Hardlink;
    switch (archive_entry_filetype(m_entry)) {
    case AE_IFREG:
        return Kind::File;
    case AE_IFDIR:
        return Kind::Folder;
    case AE_IFLNK:
        return Kind::Symlink;
    default:
        return Kind::Other;
    }
}

bool ZipReader::encrypted() const
{
    return archive_entry_is_encrypted(m_entry) != 0;
}

QString ZipReader::method() const
{
    const char *name = archive_format_name(m_archive);
    return name ? QString::fromLatin1(name) : QString();
}

bool ZipReader::readData(const std::function<bool(const char *data, qint64 size)> &take)
{
    qint64 read = 0;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(m_archive, &block, &size, &offset);
        if (rc == ARCHIVE_EOF)
            return true;
        if (rc != ARCHIVE_OK || offset != read)
            return fail(QStringLiteral("datos ilegibles"));
        if (!take(static_cast<const char *>(block), qint64(size)))
            return false;
        read += qint64(size);
    }
}

bool ZipReader::probeData(bool wholeEntry, Crc32 *crc)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(m_archive, &block, &size, &offset);
        // A warning is a bad checksum: damaged all the same.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_EOF)
            return fail(QStringLiteral("datos ilegibles"));
        if (crc && rc == ARCHIVE_OK)
            crc->add(block, size);
        if (rc == ARCHIVE_EOF || !wholeEntry)
            return true;
    }
}
