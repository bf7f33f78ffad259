#pragma once

#include "install/InstallPlan.h"
#include "install/PreScan.h"
#include "net/TransferLimits.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>

class DiskWriter;
class Staging;
class SpaceClaim;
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
    SafeExtractor(QString archivePath, InstallPlan plan);

    Outcome write();
    Outcome writeFolders(Staging &staging);
    Outcome writeFiles(Staging &staging);
    Outcome copyData(ZipReader &reader, DiskWriter &writer, const Entry &entry);

    QString m_archivePath;
    InstallPlan m_plan;
};
