/*
 * Writes a zip of uncompressed pseudo-random files through libarchive, one block at a time, so
 * memory use stays at one block whatever the file size. The first failure stops the writing and
 * makes the result false.
 */
#include "LargeZip.h"

#include <QByteArray>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

namespace LargeZip {

bool write(const QString &path, int files, qint64 bytesEach)
{
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression=store");
    bool ok =
        archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // Must not be zero, since xorshift would then yield only zeros. It lives outside the loops, so
    // the sequence runs on from block to block and file to file.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (int f = 0; ok && f < files; ++f) {
        archive_entry *entry = archive_entry_new();
        const QByteArray name = "Datos/grande" + QByteArray::number(f) + ".bin";
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, bytesEach);
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        archive_entry_free(entry);
        for (qint64 left = bytesEach; ok && left > 0;) {
            auto *words = reinterpret_cast<quint64 *>(block.data());
            for (qsizetype i = 0; i < block.size() / qsizetype(sizeof(quint64)); ++i) {
                state ^= state << 13; // xorshift64: fast, and nothing for a compressor to find
                state ^= state >> 7;
                state ^= state << 17;
                words[i] = state;
            }
            // The last block is cut to what the header declared: 2.5 MiB goes out as 1, 1 and 0.5.
            const qint64 take = std::min<qint64>(left, block.size());
            ok = archive_write_data(writer, block.constData(), size_t(take)) == take;
            left -= take;
        }
    }
    // Close comes before && ok so that it runs even after a failure.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

} // namespace LargeZip
