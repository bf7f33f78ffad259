#include "install/InstallPlan.h"

#include "formats/Refusal.h"
#include "install/StagingNames.h"
#include "util/Platform.h"
#include "util/SpaceClaim.h"

#include <QFileInfo>

using Refusal::blocked;

namespace {

// What a file takes on the disk beyond its bytes, at most: the rest of its last block. A new
// folder takes a block of its own.
constexpr qint64 kBlock = 4096;

} // namespace

InstallPlan::InstallPlan(QString root, QList<Entry> entries, SpaceClaim *claim, qint64 keepFree)
    : m_root(std::move(root)), m_entries(std::move(entries)), m_index(m_root), m_claim(claim),
      m_keepFree(keepFree)
{
}

QString InstallPlan::rootOf(const QString &folder)
{
    // The secure-write checks of libarchive compare against the path as written, so the root
    // must carry no link of its own.
    const QString root = QFileInfo(folder).canonicalFilePath();
    return !root.isEmpty() && QFileInfo(root).isDir() ? root : QString();
}

QString InstallPlan::absolute(const QString &relative) const
{
    return m_root.endsWith(QLatin1Char('/')) ? m_root + relative
                                             : m_root + QLatin1Char('/') + relative;
}

// Every place is decided before the first byte is written, so that an entry that cannot be
// written where it belongs refuses the install while the folder is still untouched.
Outcome InstallPlan::place()
{
    const Placement::Conflict conflict = Placement::plan(m_entries, m_index, &m_targets);
    if (conflict.entry >= 0)
        return blocked(conflict.reason, m_entries[conflict.entry].storedName);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Target &target = m_targets[i];
        if (target.path.isEmpty())
            continue;
        const QString &name = m_entries[i].storedName;
        if (target.replaces && m_entries[i].kind == PreScan::Kind::File &&
            !Platform::isReplaceable(absolute(target.path)))
            return blocked(Reason::Irreplaceable, name);
        if (!Platform::isReachable(StagingNames::temporaryFor(absolute(target.path))))
            return blocked(Reason::PathTooLongHere, name);
    }
    return Outcome::success();
}

// The new files stand beside the old ones until they are placed: the disk must hold them all at
// once, with the floor downloads keep free to spare (so the counter's rewrite that follows
// always finds room), and a disk that cannot is found out before the first byte is written.
// Downloads of later updates never keep an earlier one from installing: they make room, or
// leave it.
Outcome InstallPlan::checkRoom(qint64 bytesBefore)
{
    qint64 needed = bytesBefore;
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
        m_claim->claim(needed - bytesBefore);
    return Outcome::success();
}

qint64 InstallPlan::roomOf(qsizetype index) const
{
    const Entry &entry = m_entries[index];
    const qint64 file = entry.kind == PreScan::Kind::File && entry.size > 0
                            ? (entry.size + kBlock - 1) / kBlock * kBlock
                            : 0;
    return file + m_targets[index].newFolders.size() * kBlock;
}

// A replaced file keeps the bits it had, so a client or updater replaced by an archive made on
// Windows still starts. A new entry takes the mode a Unix system stored for it, without set-id,
// sticky or world-write bits; otherwise (Windows stores none) the usual 0644 and 0755. A folder
// always lets its owner in, or nothing could be written into it.
int InstallPlan::permissions(const Entry &entry, const Target &target, const QString &finalPath)
{
    const bool folder = entry.kind == PreScan::Kind::Folder;
    if (target.replaces)
        if (const std::optional<int> kept = Platform::fileMode(finalPath))
            return *kept & 0777;
    if (entry.unixMode >= 0) {
        const int stored = entry.unixMode & 0777 & ~0002; // never world-writable
        return folder ? stored | 0700 : stored;
    }
    return folder ? 0755 : 0644;
}
