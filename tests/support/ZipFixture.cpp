/*
 * Assembles ZIP archives for tests and saves them to disk. file(), folder() and symlink() prepare
 * entries, whose fields a test may then alter; build() turns the list into local headers with
 * their data, then the central directory, then the end record, and write() saves those bytes.
 * writeDeflated() and writeWithZipPassword() bypass build() and leave the format to libarchive and
 * to the zip program. No state is kept between calls.
 */
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <archive.h>
#include <archive_entry.h>

namespace {

// Low byte first, as ZIP wants it on any host; bits above the sixteenth are dropped.
void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The low byte is format version 2.0; the high byte names the system, 0 for DOS and 3 for Unix,
// which tells a reader how to take the external attributes.
constexpr quint32 kMadeByDos = 20;
constexpr quint32 kMadeByUnix = (3u << 8) | 20;
constexpr quint32 kDosTime = 0x0000;
// Years since 1980 sit from bit 9, the month from bit 5 and the day below: (1 << 5) | 1 = 0x21.
constexpr quint32 kDosDate = 0x0021; // 1980-01-01

} // namespace

ZipFixture::Entry ZipFixture::file(const QByteArray &name, const QByteArray &data)
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

ZipFixture::Entry ZipFixture::folder(const QByteArray &name)
{
    Entry entry;
    // The closing slash is what marks a folder in a ZIP, so it is added when absent and not
    // doubled.
    entry.name = name.endsWith('/') ? name : name + '/';
    entry.type = Type::Folder;
    return entry;
}

ZipFixture::Entry ZipFixture::symlink(const QByteArray &name, const QByteArray &target)
{
    Entry entry;
    entry.name = name;
    entry.data = target;
    entry.type = Type::Symlink;
    return entry;
}

quint32 ZipFixture::crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char b : bytes) {
        crc ^= static_cast<unsigned char>(b);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray ZipFixture::build(const QList<Entry> &entries)
{
    QByteArray out;
    QByteArray central;
    for (const Entry &entry : entries) {
        const quint32 flags = (entry.utf8Flag ? 0x0800 : 0) | (entry.encryptedFlag ? 0x0001 : 0);
        // XOR with a nonzero constant cannot give the true sum back, and both headers carry the
        // same wrong one.
        const quint32 crc = crc32(entry.data) ^ (entry.badCrc ? 0x5A5A5A5Au : 0);
        const quint32 size = static_cast<quint32>(entry.data.size());
        // Taken before the local header goes in, so it points at that header. After a first entry
        // with a 5-byte name, 3 bytes of data and no extra, the next offset is 30 + 5 + 3 = 38.
        const quint32 offset = static_cast<quint32>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, entry.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        // Compressed and plain size are equal because the data goes in as it is, even when method
        // or encryptedFlag claims otherwise.
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<quint32>(entry.name.size()));
        put16(out, static_cast<quint32>(entry.extra.size()));
        out += entry.name;
        out += entry.extra;
        out += entry.data;

        // Symlinks exist only in archives made on Unix, where the mode sits in the high half of
        // the external attributes.
        quint32 external = 0;
        const bool unixMade = entry.type == Type::Symlink || entry.unixMode >= 0;
        if (entry.type == Type::Symlink)
            external = 0120777u << 16;
        else if (entry.unixMode >= 0)
            external = ((entry.type == Type::Folder ? 0040000u : 0100000u) |
                        quint32(entry.unixMode)) << 16;
        else if (entry.type == Type::Folder)
            external = 0x10;
        put32(central, 0x02014b50);
        put16(central, unixMade ? kMadeByUnix : kMadeByDos);
        put16(central, 20);
        put16(central, flags);
        put16(central, entry.method);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<quint32>(entry.name.size()));
        put16(central, static_cast<quint32>(entry.extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, external);
        put32(central, offset);
        central += entry.name;
        central += entry.extra;
    }
    // Must be read before the central directory is appended, since the end record gives the place
    // where it starts.
    const quint32 centralOffset = static_cast<quint32>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<quint32>(entries.size()));
    put16(out, static_cast<quint32>(entries.size()));
    put32(out, static_cast<quint32>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

bool ZipFixture::write(const QString &path, const QList<Entry> &entries)
{
    QFile file(path);
    const QByteArray bytes = build(entries);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool ZipFixture::writeDeflated(const QString &path,
                               const QList<QPair<QByteArray, QByteArray>> &files)
{
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_zip_set_compression_deflate(writer);
    bool ok =
        archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const auto &[name, data] : files) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, data.size());
        // A short write counts as a failure too; the entry is freed either way and the loop stops
        // at its next pass.
        ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
             archive_write_data(writer, data.constData(), static_cast<size_t>(data.size())) ==
                 data.size();
        archive_entry_free(entry);
    }
    // The close stands before the && so that it runs even after a failure; it also writes the
    // central directory, so its own result counts.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

bool ZipFixture::writeWithZipPassword(const QString &path, const QString &workFolder,
                                      const QString &fileName, const QByteArray &data)
{
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (zip.isEmpty())
        return false;
    QFile plain(QDir(workFolder).filePath(fileName));
    if (!plain.open(QIODevice::WriteOnly) || plain.write(data) != data.size())
        return false;
    // Closing flushes the data, which the zip process would otherwise not find in the file.
    plain.close();
    QProcess process;
    // With this folder as the working one, the bare fileName is found and is stored without a
    // path; a relative path for the archive would resolve here too.
    process.setWorkingDirectory(workFolder);
    process.start(zip, {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("secreto"), path,
                        fileName});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
