#pragma once

#include "transfer/extract/FolderIndex.h"
#include "transfer/extract/PreScan.h"
#include "util/Durability.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>


struct archive;
class ZipReader;

// Extracts a ZIP archive into a folder so that nothing ever lands outside it and nothing of a
// refused archive is written. The whole archive is checked first; then every entry is written at
// its stored path (names matched to existing ones without regard to case), each file through a
// temporary beside it that is renamed over the old one, so that an interruption leaves either
// the old file or the new one, never a torn one that the game client could load.
class SafeExtractor
{
public:
    using Kind = PreScan::Kind;
    using Entry = PreScan::Entry;
    using Depth = PreScan::Depth;

    // The archive alone, nothing written: see PreScan. Extraction runs it first.
    static Outcome preScan(const QString &archivePath, QList<Entry> *entries = nullptr,
                           Depth depth = Depth::Headers);

    // Succeeds only when every entry has been written and is on disk, durably: a power loss
    // after success cannot take back what it reported. Each call starts from nothing. Nothing is
    // flushed per file: the caller that records the install flushes the file system once.
    static Outcome extract(const QString &archivePath, const QString &folder);

private:
    struct Target
    {
        QString path;       // relative to the root, names as they stand or will stand
        bool create = true;    // false for a folder that already exists
        bool replaces = false; // an existing file stands there
    };

    SafeExtractor(QString archivePath, QString root, QList<Entry> entries);

    Outcome plan();
    Outcome write();
    Outcome writeEntry(ZipReader &reader, archive *writer, const Entry &entry,
                       const Target &target);
    Outcome copyData(ZipReader &reader, archive *writer, const Entry &entry);
    QString absolute(const QString &relative) const;
    static int permissions(const Entry &entry, const Target &target, const QString &finalPath);

    QString m_archivePath;
    QString m_root;
    QList<Entry> m_entries;
    QList<Target> m_targets;
    FolderIndex m_index;
    Durability m_durability; // every file placed, flushed before success is reported
    QString m_pendingTemp;   // the temporary of a file being written, removed if it goes wrong
};
