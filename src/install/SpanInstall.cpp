/*
 * Turns index entries from several archives into one install: each is judged into a PreScan entry,
 * the list becomes an InstallPlan, and a DiskWriter stages each piece's bytes through a Staging
 * that renames them into place at the end. checkRoom and run both go through planned(), so they
 * judge names and places alike, but only run stages files. Position i must mean the same piece in
 * install.pieces and in the plan's entries; judge upholds this by appending one entry for each
 * piece.
 */
#include "install/SpanInstall.h"

#include "formats/Refusal.h"
#include "formats/SpanReader.h"
#include "formats/ZipReader.h"
#include "install/DiskWriter.h"
#include "install/InstallPlan.h"
#include "install/Placement.h"
#include "install/Staging.h"
#include "util/SpaceClaim.h"

#include <archive_entry.h>

using Refusal::refusedEntry;

namespace {

Outcome entryOf(const ArchiveIndex::Entry &indexed, const QString &placeAs, PreScan::Entry *entry)
{
    const bool folder = indexed.isFolder();
    entry->kind = folder ? PreScan::Kind::Folder : PreScan::Kind::File;
    entry->unixMode = indexed.mode;
    // A folder gets -1 rather than 0, so an empty file, whose size is 0, stays distinct from an
    // entry that has no size.
    entry->size = folder ? -1 : qint64(indexed.size);
    entry->crc = indexed.crc;
    // Comes before the checks below because they read entry->path and entry->storedName, which
    // nothing else in this function sets.
    const Outcome named = PreScan::checkName(
        placeAs.isEmpty() ? ZipReader::decodeName(indexed.storedName) : placeAs, folder, entry);
    if (!named.ok())
        return named;
    if (folder && indexed.size != 0)
        return refusedEntry(Reason::FolderWithData, entry->storedName);
    // Counts as a success rather than being skipped, so that it still takes its slot in the list
    // and later positions do not shift.
    if (entry->path.isEmpty())
        return Outcome::success(); // the folder itself
    if (const Outcome place = PreScan::checkPlace(*entry); !place.ok())
        return place;
    if (!folder && !SpanReader::canRead(indexed))
        return refusedEntry(Reason::NoSpanMethod, entry->storedName,
                            {QString::number(indexed.method)});
    return Outcome::success();
}

// The holder owns the plan and *plan only borrows it, so the holder must outlive each use. Both
// are set before place() runs: a non-null plan does not mean success, only the returned Outcome
// does.
Outcome planned(const SpanInstall::Install &install, InstallPlan **plan,
                std::unique_ptr<InstallPlan> *holder)
{
    const QString root = InstallPlan::rootOf(install.folder);
    if (root.isEmpty())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("No se encuentra la carpeta de destino."));
    QList<PreScan::Entry> entries;
    Outcome result = SpanInstall::judge(install.pieces, &entries);
    if (!result.ok())
        return result;
    *holder = std::make_unique<InstallPlan>(root, std::move(entries), install.claim,
                                            install.keepFree);
    *plan = holder->get();
    return (*plan)->place();
}

// A header of libarchive's for an entry that no archive reader made.
struct Header
{
    explicit Header(const PreScan::Entry &entry) : handle(archive_entry_new())
    {
        const bool file = entry.kind == PreScan::Kind::File;
        archive_entry_set_filetype(handle, file ? AE_IFREG : AE_IFDIR);
        // A folder's size is -1 here, so it is not passed on to libarchive.
        if (file)
            archive_entry_set_size(handle, entry.size);
    }
    ~Header() { archive_entry_free(handle); }
    archive_entry *handle;
};

} // namespace

namespace SpanInstall {

Outcome judge(const QList<Piece> &pieces, QList<PreScan::Entry> *entries)
{
    QList<PreScan::Entry> found;
    for (const Piece &piece : pieces) {
        PreScan::Entry entry;
        const Outcome checked = entryOf(piece.entry, piece.placeAs, &entry);
        if (!checked.ok())
            return checked;
        found.append(entry);
    }
    // Needs the complete list, since it compares entries with each other as well. The caller's
    // list is replaced only on success; after a refusal it is as it was passed in.
    const Outcome fits = Placement::fitsBesideOwnFiles(found);
    if (fits.ok())
        *entries = std::move(found);
    return fits;
}

Outcome checkRoom(const Install &install, qint64 bytesBefore)
{
    // Measured only: the room is claimed by the install itself, once the spans are here.
    Install measured = install;
    measured.claim = nullptr;
    InstallPlan *plan = nullptr;
    std::unique_ptr<InstallPlan> holder;
    Outcome result = planned(measured, &plan, &holder);
    return result.ok() ? plan->checkRoom(bytesBefore) : result;
}

Outcome run(const Install &install)
{
    InstallPlan *plan = nullptr;
    std::unique_ptr<InstallPlan> holder;
    Outcome result = planned(install, &plan, &holder);
    if (result.ok())
        result = plan->checkRoom();
    if (!result.ok())
        return result;
    // Declared before the writer, so on an early return the writer is destroyed first and
    // Staging's destructor cleans up after it.
    Staging staging(plan->root());
    auto writer = std::make_unique<DiskWriter>(*plan, staging);
    if (!writer->isOpen())
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("Sin memoria para escribir."));
    for (qsizetype i = 0; i < install.pieces.size() && result.ok(); ++i) {
        const PreScan::Entry &entry = plan->entries()[i];
        const Header header(entry);
        QString writeError;
        result = writer->stage(i, header.handle, [&] {
            // Returning false tells the reader to stop. The writer's error is kept aside because
            // the reader's Outcome does not carry it.
            const auto write = [&](const char *data, qint64 size, qint64 offset) {
                if (writer->write(data, size_t(size), offset))
                    return true;
                writeError = writer->error();
                return false;
            };
            const SpanInstall::Piece &piece = install.pieces[i];
            const Outcome read =
                piece.chunks.isEmpty()
                    ? SpanReader::read(piece.spanPath, piece.entry, write)
                    : ChunkAssembly::write(piece.entry, entry.storedName, piece.chunks, write);
            // A failure without a message is taken to come from the write callback, so the refusal
            // is built from the writer's error. A failure with its own message passes through
            // unchanged.
            if (!read.ok() && read.message.isEmpty())
                return Refusal::blocked(Reason::WriteFailed, entry.storedName, {writeError});
            return read;
        });
        // Lowers the claim by the room planned for this piece, and only once the piece is staged,
        // so the claim keeps covering what is still to come.
        if (result.ok() && plan->claim())
            plan->claim()->used(plan->roomOf(i));
    }
    if (result.ok())
        result = writer->finish();
    // A half-written file is closed with its writer, before its temporary is taken away.
    writer.reset();
    if (!result.ok()) {
        staging.abandon();
        return result;
    }
    return staging.place();
}

} // namespace SpanInstall
