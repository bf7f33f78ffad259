#include "install/SafeExtractor.h"

#include "formats/Crc32.h"
#include "formats/Refusal.h"
#include "formats/ZipReader.h"
#include "install/DiskWriter.h"
#include "install/Staging.h"
#include "util/FolderNames.h"
#include "util/SpaceClaim.h"

#include <archive.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Refusal::blocked;
using Refusal::refused;
using Refusal::refusedEntry;

namespace {

QString readError(const ZipReader &reader)
{
    const char *said = archive_error_string(reader.handle());
    return said ? QString::fromLocal8Bit(said) : QStringLiteral("error desconocido");
}

// Which thread writes each file, and whether a later entry writes the same file again. Never two
// threads on one file: entries under one name, whatever its case, go to one thread, which meets
// them in the archive's order. Otherwise the largest work first, each to the thread with the
// least so far, so that no thread is left inflating alone at the end while the others wait;
// inflating a byte costs about three times copying one.
struct Share
{
    int thread = -1; // none: not a file
    bool rewrittenLater = false;
};

std::vector<Share> shareOut(const InstallPlan &plan, int threads)
{
    const QList<PreScan::Entry> &entries = plan.entries();
    struct Group
    {
        qint64 cost = 0;
        int thread = 0;
    };
    std::vector<Group> groups;
    std::vector<qsizetype> groupOf(size_t(entries.size()), -1);
    QHash<QString, qsizetype> byName;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != PreScan::Kind::File)
            continue;
        const QString key = FolderNames::key(plan.targets()[i].path);
        const auto known = byName.constFind(key);
        const qsizetype group = known != byName.constEnd() ? *known : qsizetype(groups.size());
        if (known == byName.constEnd()) {
            byName.insert(key, group);
            groups.push_back({});
        }
        groupOf[size_t(i)] = group;
        groups[size_t(group)].cost +=
            std::max<qint64>(entries[i].size, 1) * (entries[i].inflated ? 3 : 1);
    }
    std::vector<Group *> byCost;
    for (Group &group : groups)
        byCost.push_back(&group);
    // Equal work keeps the archive's order.
    std::stable_sort(byCost.begin(), byCost.end(),
                     [](const Group *a, const Group *b) { return a->cost > b->cost; });
    std::vector<qint64> load(size_t(threads), 0);
    for (Group *group : byCost) {
        group->thread = int(std::min_element(load.begin(), load.end()) - load.begin());
        load[size_t(group->thread)] += group->cost;
    }
    std::vector<Share> shares(size_t(entries.size()));
    std::vector<bool> seen(groups.size(), false);
    for (size_t i = groupOf.size(); i-- > 0;) {
        if (groupOf[i] < 0)
            continue;
        shares[i] = {groups[size_t(groupOf[i])].thread, bool(seen[size_t(groupOf[i])])};
        seen[size_t(groupOf[i])] = true;
    }
    return shares;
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

// Folders first, in the archive's order, each noted in the journal before it is made; then the
// files, inflated and written by a few threads at once, each with its own reader over the
// archive; then, once every thread is done, all of them placed in the archive's order.
Outcome SafeExtractor::write()
{
    Staging staging(m_plan.root());
    Outcome result = writeFolders(staging);
    if (result.ok())
        result = writeFiles(staging);
    if (!result.ok()) {
        staging.abandon();
        return result;
    }
    return staging.place();
}

Outcome SafeExtractor::writeFolders(Staging &staging)
{
    DiskWriter writer(m_plan, staging);
    if (!writer.isOpen())
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("Sin memoria para escribir."));
    const QList<Entry> &entries = m_plan.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Outcome made = entries[i].kind == Kind::Folder ? writer.stageFolder(i)
                                                             : writer.makeFolders(i);
        if (!made.ok())
            return made;
    }
    return writer.finish();
}

Outcome SafeExtractor::writeFiles(Staging &staging)
{
    const QList<Entry> &entries = m_plan.entries();
    // Inflating is the work: a thread for each core.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    const std::vector<Share> shares = shareOut(m_plan, threads);
    std::atomic<bool> stop{false};
    std::mutex failures;
    qsizetype failedAt = entries.size();
    Outcome failure = Outcome::success();
    const auto work = [&](int which) {
        const auto fail = [&](qsizetype index, const Outcome &outcome) {
            const std::lock_guard<std::mutex> lock(failures);
            if (index < failedAt) {
                failedAt = index;
                failure = outcome;
            }
            stop = true;
        };
        // Each thread reads only its share: at every entry it passes over it seeks on, and a
        // large read there would be wasted.
        ZipReader reader(m_archivePath, ZipReader::kSkimmingReads, ZipReader::Sums::Caller);
        if (!reader.isOpen())
            return fail(0, refused(Reason::NotACompleteZip, {reader.error()}));
        DiskWriter writer(m_plan, staging);
        if (!writer.isOpen())
            return fail(0, Outcome::failure(ErrorKind::Disk,
                                            QStringLiteral("Sin memoria para escribir.")));
        for (qsizetype i = 0; !stop; ++i) {
            const ZipReader::Step step = reader.next();
            if (step == ZipReader::Step::End && i == entries.size())
                break;
            // The archive was checked a moment ago; any difference now means it changed.
            if (step != ZipReader::Step::Entry || i >= entries.size() ||
                reader.name() != entries[i].storedName)
                return fail(i, refused(Reason::ArchiveChanged));
            const Share &share = shares[size_t(i)];
            if (share.thread != which)
                continue;
            const Outcome staged = writer.stage(
                i, reader.entry(), [&] { return copyData(reader, writer, entries[i]); }, true,
                share.rewrittenLater);
            if (!staged.ok())
                return fail(i, staged);
            if (m_plan.claim())
                m_plan.claim()->used(m_plan.roomOf(i));
        }
        const Outcome finished = writer.finish();
        if (!finished.ok())
            fail(entries.size(), finished);
    };
    std::vector<std::thread> helpers;
    for (int which = 1; which < threads; ++which)
        helpers.emplace_back(work, which);
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
    return failure;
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
        // The bytes must be the ones the directory describes, which the checks read (and which
        // the local header was found to repeat); the library checks the sizes, this the sum.
        if (rc == ARCHIVE_EOF)
            return crc.value() == entry.crc
                       ? Outcome::success()
                       : refusedEntry(Reason::NotTheDirectorys, entry.storedName);
        // A warning here is a size that disagrees: the bytes are not the ones that were packed.
        if (rc != ARCHIVE_OK)
            return refusedEntry(Reason::EntryDamaged, entry.storedName, {readError(reader)});
        // The room was measured by the sizes the directory gives; no entry takes more.
        copied = std::max<qint64>(copied, offset + qint64(size));
        if (entry.size >= 0 && copied > entry.size)
            return refusedEntry(Reason::MoreDataThanDeclared, entry.storedName);
        crc.add(block, size);
        if (!writer.write(block, size, offset))
            return blocked(Reason::WriteFailed, entry.storedName, {writer.error()});
    }
}
