#include "transfer/extract/SafeExtractor.h"

#include "transfer/extract/ArchiveNames.h"
#include "transfer/extract/Crc32.h"
#include "transfer/extract/EntryName.h"
#include "transfer/extract/Refusal.h"
#include "transfer/extract/Staging.h"
#include "transfer/extract/StagingNames.h"
#include "transfer/extract/ZipReader.h"
#include "util/Platform.h"
#include "util/SpaceClaim.h"

#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include <stdio.h>
#include <string.h>

using Refusal::blocked;
using Refusal::refused;
using Refusal::refusedEntry;

namespace {

// What a file takes on the disk beyond its bytes, at most: the rest of its last block. A new
// folder takes a block of its own.
constexpr qint64 kBlock = 4096;

QString libraryError(archive *handle)
{
    const char *said = archive_error_string(handle);
    return said ? QString::fromLocal8Bit(said) : QStringLiteral("error desconocido");
}

} // namespace

Outcome SafeExtractor::preScan(const QString &archivePath, QList<Entry> *entries, Depth depth)
{
    QList<Entry> found;
    Outcome result = PreScan::run(archivePath, depth, &found);
    if (result.ok())
        result = Placement::fitsBesideOwnFiles(found);
    if (result.ok() && entries)
        *entries = std::move(found);
    return result;
}

Outcome SafeExtractor::extract(const QString &archivePath, const QString &folder,
                               SpaceClaim *claim, qint64 keepFree)
{
    // The secure-write checks of libarchive compare against the path as written, so the root
    // must carry no link of its own.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("No se encuentra la carpeta de destino."));
    QList<Entry> entries;
    const Outcome checked = preScan(archivePath, &entries);
    if (!checked.ok())
        return checked;
    SafeExtractor run(archivePath, root, std::move(entries), claim, keepFree);
    Outcome result = run.plan();
    if (result.ok())
        result = run.checkRoom();
    return result.ok() ? run.write() : result;
}

SafeExtractor::SafeExtractor(QString archivePath, QString root, QList<Entry> entries,
                             SpaceClaim *claim, qint64 keepFree)
    : m_archivePath(std::move(archivePath)), m_root(std::move(root)), m_entries(std::move(entries)),
      m_index(m_root), m_claim(claim), m_keepFree(keepFree)
{
}

QString SafeExtractor::absolute(const QString &relative) const
{
    return m_root.endsWith(QLatin1Char('/')) ? m_root + relative
                                             : m_root + QLatin1Char('/') + relative;
}

// Every place is decided before the first byte is written, so that an entry that cannot be
// written where it belongs refuses the archive while the folder is still untouched.
Outcome SafeExtractor::plan()
{
    const Placement::Conflict conflict = Placement::plan(m_entries, m_index, &m_targets);
    if (conflict.entry >= 0)
        return blocked(m_entries[conflict.entry].storedName, conflict.why);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Target &target = m_targets[i];
        if (target.path.isEmpty())
            continue;
        const QString &name = m_entries[i].storedName;
        if (target.replaces && m_entries[i].kind == Kind::File &&
            !Platform::isReplaceable(absolute(target.path)))
            return blocked(name,
                           QStringLiteral("reemplazaría un archivo que no se puede reemplazar."));
        if (!Platform::isReachable(StagingNames::temporaryFor(absolute(target.path))))
            return blocked(name,
                           QStringLiteral("tiene una ruta demasiado larga para esta carpeta."));
    }
    return Outcome::success();
}

// The new files stand beside the old ones until they are placed: the disk must hold them all at
// once, with the floor downloads keep free to spare (so the counter's rewrite that follows
// always finds room), and a disk that cannot is found out before the first byte is written.
// Downloads of later updates never keep an earlier one from installing: they make room, or
// leave it.
Outcome SafeExtractor::checkRoom()
{
    qint64 needed = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        needed += roomOf(i);
    const auto tooLittle = [this, needed](qint64 free) {
        return free >= 0 && free - m_keepFree < needed;
    };
    qint64 free = Platform::freeSpace(m_root);
    if (tooLittle(free) && m_claim) {
        m_claim->makeRoom();
        free = Platform::freeSpace(m_root);
    }
    if (tooLittle(free))
        return Refusal::noSpace();
    if (m_claim)
        m_claim->claim(needed);
    return Outcome::success();
}

qint64 SafeExtractor::roomOf(qsizetype index) const
{
    const Entry &entry = m_entries[index];
    const qint64 file = entry.kind == Kind::File && entry.size > 0
                            ? (entry.size + kBlock - 1) / kBlock * kBlock
                            : 0;
    return file + m_targets[index].newFolders.size() * kBlock;
}

Outcome SafeExtractor::write()
{
    ZipReader reader(m_archivePath);
    if (!reader.isOpen())
        return refused(QStringLiteral("La actualización no es un archivo ZIP completo (%1).")
                           .arg(reader.error()));
    archive *writer = archive_write_disk_new();
    if (!writer)
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("Sin memoria para escribir."));
    // A second line behind the plan: no ".." and no writing through a link, checked by the
    // library on the very paths it opens.
    // The modes are decided here (see permissions()) and applied as they are, without the umask.
    archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                               ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                               ARCHIVE_EXTRACT_PERM);
    Staging staging(m_root);
    Outcome result = Outcome::success();
    for (qsizetype i = 0;; ++i) {
        const ZipReader::Step step = reader.next();
        if (step == ZipReader::Step::End && i == m_entries.size())
            break;
        // The archive was checked a moment ago; any difference now means it changed under us.
        if (step != ZipReader::Step::Entry || i >= m_entries.size() ||
            reader.name() != m_entries[i].storedName) {
            result =
                refused(QStringLiteral("La actualización ha cambiado durante la instalación."));
            break;
        }
        result = stageEntry(reader, writer, staging, m_entries[i], m_targets[i]);
        if (!result.ok())
            break;
        if (m_claim)
            m_claim->used(roomOf(i));
    }
    if (result.ok() && archive_write_close(writer) != ARCHIVE_OK)
        result = Outcome::failure(ErrorKind::Disk, libraryError(writer));
    // Freeing the writer closes a half-written file first, so its temporary goes only after.
    archive_write_free(writer);
    if (!result.ok()) {
        staging.abandon();
        return result;
    }
    return staging.place();
}

Outcome SafeExtractor::stageEntry(ZipReader &reader, archive *writer, Staging &staging,
                                  const Entry &entry, const Target &target)
{
    if (entry.kind == Kind::Folder && !target.create)
        return Outcome::success();
    const QString finalPath = absolute(target.path);
    QStringList newFolders;
    for (const QString &folder : target.newFolders)
        newFolders.append(absolute(folder));
    const bool file = entry.kind == Kind::File;
    // Our own hidden name: whatever stands there (a planted link above all) goes first.
    if (file && !Platform::clearOwnPlace(StagingNames::temporaryFor(finalPath)))
        return blocked(entry.storedName, QStringLiteral("no se pudo escribir."));
    archive_entry *header = reader.entry();
    archive_entry_set_perm(header, mode_t(permissions(entry, target, finalPath)));
    const QString writtenPath = file ? StagingNames::temporaryFor(finalPath) : finalPath;
    ArchiveNames::setWritePath(header, writtenPath);
    // Our own temporary rather than the library's safe-write mode: that mode renames its
    // temporary over the old file as soon as the entry is closed, even when its data turns out
    // damaged; ours wait until every entry has been read and checked.
    const bool made = staging.make(file ? finalPath : QString(), newFolders, [&] {
        return archive_write_header(writer, header) == ARCHIVE_OK;
    });
    if (!made)
        return blocked(entry.storedName,
                       QStringLiteral("no se pudo escribir (%1).").arg(libraryError(writer)));
    if (file) {
        const Outcome copied = copyData(reader, writer, entry);
        if (!copied.ok())
            return copied;
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK)
        return blocked(entry.storedName,
                       QStringLiteral("no se pudo escribir (%1).").arg(libraryError(writer)));
    if (file)
        staging.written(finalPath);
    return Outcome::success();
}

// A replaced file keeps the bits it had, so a client or updater replaced by an archive made on
// Windows still starts. A new entry takes the mode a Unix system stored for it, without set-id,
// sticky or world-write bits; otherwise (Windows stores none) the usual 0644 and 0755. A folder
// always lets its owner in, or nothing could be written into it.
int SafeExtractor::permissions(const Entry &entry, const Target &target,
                               const QString &finalPath)
{
    const bool folder = entry.kind == Kind::Folder;
    if (target.replaces)
        if (const std::optional<int> kept = Platform::fileMode(finalPath))
            return *kept & 0777;
    if (entry.unixMode >= 0) {
        const int stored = entry.unixMode & 0777 & ~0002; // never world-writable
        return folder ? stored | 0700 : stored;
    }
    return folder ? 0755 : 0644;
}

Outcome SafeExtractor::copyData(ZipReader &reader, archive *writer, const Entry &entry)
{
    qint64 copied = 0;
    Crc32 crc;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(reader.handle(), &block, &size, &offset);
        // The library checks the bytes against the header it read; they must also be the bytes
        // the directory describes, which the checks read.
        if (rc == ARCHIVE_EOF)
            return crc.value() == entry.crc
                       ? Outcome::success()
                       : refusedEntry(entry.storedName,
                                      QStringLiteral("no es la que el directorio pone en su "
                                                     "lugar."));
        // A warning here is a bad checksum: the bytes are not the ones that were packed.
        if (rc != ARCHIVE_OK)
            return refusedEntry(
                entry.storedName,
                QStringLiteral("está dañada (%1).").arg(libraryError(reader.handle())));
        // The room was measured by the sizes the directory gives; no entry takes more.
        copied = std::max<qint64>(copied, offset + qint64(size));
        if (entry.size >= 0 && copied > entry.size)
            return refusedEntry(entry.storedName,
                                QStringLiteral("está dañada (más datos de los que declara)."));
        crc.add(block, size);
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return blocked(entry.storedName,
                           QStringLiteral("no se pudo escribir (%1).").arg(libraryError(writer)));
    }
}
