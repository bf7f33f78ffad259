#pragma once

#include "install/FolderIndex.h"
#include "install/Placement.h"
#include "install/PreScan.h"
#include "net/TransferLimits.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>

class SpaceClaim;

// What an install will do in a folder, decided before its first byte is written, whatever its
// bytes come from (a whole archive, or the spans of several): where each entry lands, that every
// file it replaces can be replaced and every path reached, and that the disk holds the new files
// beside the old ones with the floor to spare.
class InstallPlan
{
public:
    using Entry = PreScan::Entry;
    using Target = Placement::Target;

    // root: the folder's canonical path, which carries no link of its own. claim, when given,
    // learns the room before the first byte is written, and is asked to make room once when the
    // disk is short of it; keepFree bytes stay free beyond what the install takes.
    InstallPlan(QString root, QList<Entry> entries, SpaceClaim *claim = nullptr,
                qint64 keepFree = TransferLimits::kReservedSpace);

    // The folder's canonical path; empty when it is not a folder.
    static QString rootOf(const QString &folder);

    Outcome place();
    // bytesBefore: what must also fit on the disk before the install (spans still to fetch).
    Outcome checkRoom(qint64 bytesBefore = 0);

    const QString &root() const { return m_root; }
    const QList<Entry> &entries() const { return m_entries; }
    const QList<Target> &targets() const { return m_targets; }
    qint64 roomOf(qsizetype index) const;
    QString absolute(const QString &relative) const;
    SpaceClaim *claim() const { return m_claim; }

    // The permission bits the file or folder is written with.
    static int permissions(const Entry &entry, const Target &target, const QString &finalPath);

private:
    QString m_root;
    QList<Entry> m_entries;
    QList<Target> m_targets;
    FolderIndex m_index;
    SpaceClaim *m_claim;
    qint64 m_keepFree;
};
