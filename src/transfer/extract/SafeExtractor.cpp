#include "transfer/extract/SafeExtractor.h"

#include "transfer/extract/Crc32.h"
#include "transfer/extract/DiskWriter.h"
#include "transfer/extract/Refusal.h"
#include "transfer/extract/ZipReader.h"
#include "util/SpaceClaim.h"

#include <archive.h>

#include <algorithm>

using Refusal::blocked;
using Refusal::refused;
using Refusal::refusedEntry;

namespace {

QString readError(const ZipReader &reader)
{
    const char *said = archive_error_string(reader.handle());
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
    const QString root = InstallPlan::rootOf(folder);
    if (root.isEmpty())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("No se encuentra la carpeta de destino."));
    QList<Entry> entries;
    const Outcome checked = preScan(archivePath, &entries);
    if (!checked.ok())
        return checked;
    SafeExtractor run(archivePath, InstallPlan(root, std::move(entries), claim, keepFree));
    Outcome result = run.m_plan.place();
    if (result.ok())
        result = run.m_plan.checkRoom();
    return result.ok() ? run.write() : result;
}

SafeExtractor::SafeExtractor(QString archivePath, InstallPlan plan)
    : m_archivePath(std::move(archivePath)), m_plan(std::move(plan))
{
}

Outcome SafeExtractor::write()
{
    ZipReader reader(m_archivePath);
    if (!reader.isOpen())
        return refused(QStringLiteral("La actualización no es un archivo ZIP completo (%1).")
                           .arg(reader.error()));
    DiskWriter writer(m_plan);
    if (!writer.isOpen())
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("Sin memoria para escribir."));
    const QList<Entry> &entries = m_plan.entries();
    Outcome result = Outcome::success();
    for (qsizetype i = 0;; ++i) {
        const ZipReader::Step step = reader.next();
        if (step == ZipReader::Step::End && i == entries.size())
            break;
        // The archive was checked a moment ago; any difference now means it changed under us.
        if (step != ZipReader::Step::Entry || i >= entries.size() ||
            reader.name() != entries[i].storedName) {
            result =
                refused(QStringLiteral("La actualización ha cambiado durante la instalación."));
            break;
        }
        result = writer.stage(i, reader.entry(),
                              [&] { return copyData(reader, writer, entries[i]); });
        if (!result.ok())
            break;
        if (m_plan.claim())
            m_plan.claim()->used(m_plan.roomOf(i));
    }
    if (!result.ok()) {
        writer.abandon();
        return result;
    }
    return writer.finish();
}

Outcome SafeExtractor::copyData(ZipReader &reader, DiskWriter &writer, const Entry &entry)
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
                QStringLiteral("está dañada (%1).").arg(readError(reader)));
        // The room was measured by the sizes the directory gives; no entry takes more.
        copied = std::max<qint64>(copied, offset + qint64(size));
        if (entry.size >= 0 && copied > entry.size)
            return refusedEntry(entry.storedName,
                                QStringLiteral("está dañada (más datos de los que declara)."));
        crc.add(block, size);
        if (!writer.write(block, size, offset))
            return blocked(entry.storedName,
                           QStringLiteral("no se pudo escribir (%1).").arg(writer.error()));
    }
}
