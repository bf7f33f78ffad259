#include "install/DiskWriter.h"

#include "formats/ArchiveNames.h"
#include "formats/Refusal.h"
#include "install/StagingNames.h"
#include "util/Platform.h"


#include <QDir>

#include <archive.h>
#include <archive_entry.h>

using Refusal::blocked;

DiskWriter::DiskWriter(const InstallPlan &plan, Staging &staging)
    : m_plan(plan), m_writer(archive_write_disk_new()), m_staging(staging)
{
    // The modes are decided by the plan and applied as they are, without the umask.
    if (m_writer)
        archive_write_disk_set_options(m_writer, ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_PERM);
}

DiskWriter::~DiskWriter()
{
    if (m_writer)
        archive_write_free(m_writer);
}

QString DiskWriter::error() const
{
    const char *said = m_writer ? archive_error_string(m_writer) : nullptr;
    return said ? QString::fromLocal8Bit(said) : QStringLiteral("error desconocido");
}

bool DiskWriter::write(const void *block, size_t size, qint64 offset)
{
    return archive_write_data_block(m_writer, block, size, offset) == ARCHIVE_OK;
}

Outcome DiskWriter::stage(qsizetype index, archive_entry *header,
                          const std::function<Outcome()> &copy, bool foldersMade,
                          bool rewrittenLater)
{
    const PreScan::Entry &entry = m_plan.entries()[index];
    const Placement::Target &target = m_plan.targets()[index];
    if (entry.kind == PreScan::Kind::Folder && !target.create)
        return Outcome::success();
    const QString finalPath = m_plan.absolute(target.path);
    QStringList newFolders;
    if (!foldersMade)
        for (const QString &folder : target.newFolders)
            newFolders.append(m_plan.absolute(folder));
    const bool file = entry.kind == PreScan::Kind::File;
    // Our own hidden name: whatever stands there (a planted link above all) goes first.
    if (file && !Platform::clearOwnPlace(StagingNames::temporaryFor(finalPath)))
        return blocked(Reason::NotWritten, entry.storedName);
    archive_entry_set_perm(header, mode_t(InstallPlan::permissions(entry, target, finalPath)));
    const QString writtenPath = file ? StagingNames::temporaryFor(finalPath) : finalPath;
    ArchiveNames::setWritePath(header, writtenPath);
    // Our own temporary rather than the library's safe-write mode: that mode renames its
    // temporary over the old file as soon as the entry is closed, even when its data turns out
    // damaged; ours wait until every entry has been read and checked.
    const bool made = m_staging.make(
        file ? finalPath : QString(), newFolders,
        [&] { return archive_write_header(m_writer, header) == ARCHIVE_OK; }, index);
    if (!made)
        return blocked(Reason::WriteFailed, entry.storedName, {error()});
    if (file) {
        const Outcome copied = copy();
        if (!copied.ok())
            return copied;
    }
    if (archive_write_finish_entry(m_writer) != ARCHIVE_OK)
        return blocked(Reason::WriteFailed, entry.storedName, {error()});
    if (file && !rewrittenLater)
        m_staging.written(finalPath);
    return Outcome::success();
}

Outcome DiskWriter::stageFolder(qsizetype index)
{
    archive_entry *header = archive_entry_new();
    archive_entry_set_filetype(header, AE_IFDIR);
    const Outcome staged = stage(index, header, {});
    archive_entry_free(header);
    return staged;
}

Outcome DiskWriter::makeFolders(qsizetype index)
{
    const Placement::Target &target = m_plan.targets()[index];
    if (target.newFolders.isEmpty())
        return Outcome::success();
    QStringList folders;
    for (const QString &folder : target.newFolders)
        folders.append(m_plan.absolute(folder));
    const bool made = m_staging.make(QString(), folders, [&] {
        for (const QString &folder : std::as_const(folders))
            if (!QDir().mkdir(folder))
                return false;
        return true;
    });
    return made ? Outcome::success()
                : blocked(Reason::FolderNotMade, m_plan.entries()[index].storedName);
}

Outcome DiskWriter::finish()
{
    const bool closed = archive_write_close(m_writer) == ARCHIVE_OK;
    const Outcome result =
        closed ? Outcome::success() : Outcome::failure(ErrorKind::Disk, error());
    // Freeing the writer closes a half-written file first, so its temporary goes only after.
    archive_write_free(m_writer);
    m_writer = nullptr;
    return result;
}
