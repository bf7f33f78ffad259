#pragma once

#include "transfer/TransferLimits.h"
#include "transfer/extract/FolderIndex.h"
#include "transfer/extract/Placement.h"
#include "transfer/extract/PreScan.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>


struct archive;
class SpaceClaim;
class Staging;
class ZipReader;

// Extracts a ZIP archive into a folder so that nothing ever lands outside it, and the archive is
// installed whole or not at all. The whole archive is checked first, and every place decided,
// the room it needs measured and every file it replaces found replaceable; then every file is
// written at its stored path (names matched to existing ones without regard to case) as a
// temporary beside it (see Staging), and only once all are written, checked and on the disk are
// they renamed over the old ones. Any failure before that leaves the folder as it was.
class SafeExtractor
{
public:
    using Kind = PreScan::Kind;
    using Entry = PreScan::Entry;
    using Depth = PreScan::Depth;

    // The archive alone, nothing written: see PreScan; and its entries placed in a folder that
    // holds only the updater's standing files (see Placement). The one judgement of an archive:
    // extraction runs it first, the publisher's tool runs it before it signs or passes one.
    static Outcome preScan(const QString &archivePath, QList<Entry> *entries = nullptr,
                           Depth depth = Depth::Headers);

    // Succeeds only when every entry has been written and is on disk, durably: a power loss
    // after success cannot take back what it reported. Each call starts from nothing.
    // claim, when given, learns the room the install needs before the first byte is written
    // and what is still to come as entries are written; when the disk is short of that room, it
    // is asked to make room once before the install is refused. keepFree bytes of the disk stay
    // free beyond what the install takes, as downloads leave them.
    static Outcome extract(const QString &archivePath, const QString &folder,
                           SpaceClaim *claim = nullptr,
                           qint64 keepFree = TransferLimits::kReservedSpace);

private:
    using Target = Placement::Target;

    SafeExtractor(QString archivePath, QString root, QList<Entry> entries, SpaceClaim *claim,
                  qint64 keepFree);

    Outcome plan();
    Outcome checkRoom();
    qint64 roomOf(qsizetype index) const;
    Outcome write();
    Outcome stageEntry(ZipReader &reader, archive *writer, Staging &staging, const Entry &entry,
                       const Target &target);
    Outcome copyData(ZipReader &reader, archive *writer, const Entry &entry);
    QString absolute(const QString &relative) const;
    static int permissions(const Entry &entry, const Target &target, const QString &finalPath);

    QString m_archivePath;
    QString m_root;
    QList<Entry> m_entries;
    QList<Target> m_targets;
    FolderIndex m_index;
    SpaceClaim *m_claim;
    qint64 m_keepFree;
};
