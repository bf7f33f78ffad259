#include "install/PreScan.h"

#include "formats/Crc32.h"
#include "formats/EntryName.h"
#include "formats/Refusal.h"
#include "formats/ZipDirectory.h"
#include "formats/ZipLocals.h"
#include "formats/ZipReader.h"
#include "install/OwnPlaces.h"

#include <QFile>

#include <archive_entry.h>

using Refusal::refused;
using Refusal::refusedEntry;

namespace {

// libarchive hands back a stored "\\" as "/", which names the same place here, and a UTF-8 name
// in its composed form (NFC), as Mac tools do not store it: the same name to the file system's
// matching, and the name it is written under.
bool sameName(QByteArray walked, QByteArray stored)
{
    if (walked.replace('\\', '/') == stored.replace('\\', '/'))
        return true;
    return walked.isValidUtf8() && stored.isValidUtf8() &&
           QString::fromUtf8(walked) ==
               QString::fromUtf8(stored).normalized(QString::NormalizationForm_C);
}

} // namespace

PreScan::PreScan(Depth depth) : m_depth(depth) {}

Outcome PreScan::run(const QString &archivePath, Depth depth, QList<Entry> *entries)
{
    // The updater's scan reads headers and a first block of each file; the publisher's, all.
    ZipReader reader(archivePath, depth == Depth::Full ? ZipReader::kWholeReads
                                                       : ZipReader::kSkimmingReads);
    if (!reader.isOpen())
        return refused(Reason::NotACompleteZip, {reader.error()});
    PreScan scan(depth);
    QList<Entry> found;
    QList<Walked> walked;
    for (;;) {
        const ZipReader::Step step = reader.next();
        if (step == ZipReader::Step::End)
            break;
        if (step == ZipReader::Step::Failed)
            return refused(Reason::ArchiveDamaged, {reader.error()});
        Entry entry;
        Walked read{reader.rawName(), std::nullopt};
        const Outcome checked = scan.scanEntry(reader, &entry, &read);
        if (!checked.ok())
            return checked;
        found.append(entry);
        walked.append(read);
    }
    const Outcome directory = checkDirectory(archivePath, found, walked);
    if (!directory.ok())
        return directory;
    if (entries)
        *entries = std::move(found);
    return Outcome::success();
}

Outcome PreScan::scanEntry(ZipReader &reader, Entry *entry, Walked *walked)
{
    Outcome result = checkName(reader.name(), reader.kind() == ZipReader::Kind::Folder, entry);
    if (result.ok())
        result = checkKind(reader, entry);
    if (result.ok())
        result = checkPlace(*entry);
    if (result.ok())
        result = checkEncryption(reader, *entry);
    if (result.ok())
        result = probeMethod(reader, *entry, walked);
    return result;
}

Outcome PreScan::checkName(const QString &decodedName, bool folder, Entry *entry)
{
    entry->storedName = decodedName;
    if (entry->storedName.isEmpty())
        return refused(Reason::UnreadableName);
    // Packing a folder's contents ("bsdtar -C folder -cf x.zip .") writes "./" for the folder
    // itself: it names the extraction folder, and there is nothing to write for it.
    if (folder && EntryName::isFolderItself(entry->storedName)) {
        entry->path.clear();
        return Outcome::success();
    }
    QString detail;
    const Reason unsafe = EntryName::split(entry->storedName, &entry->path, &detail);
    if (unsafe == Reason::None)
        return Outcome::success();
    return refusedEntry(unsafe, entry->storedName,
                        detail.isEmpty() ? QStringList() : QStringList{detail});
}

Outcome PreScan::checkKind(const ZipReader &reader, Entry *entry)
{
    switch (reader.kind()) {
    case ZipReader::Kind::File:
        entry->kind = Kind::File;
        // The directory gives every size (a reader without one could not open the archive);
        // writing stops at it, so it bounds the room an install takes.
        entry->size =
            archive_entry_size_is_set(reader.entry()) ? archive_entry_size(reader.entry()) : -1;
        return Outcome::success();
    case ZipReader::Kind::Folder:
        entry->kind = Kind::Folder;
        return Outcome::success();
    case ZipReader::Kind::Symlink:
    case ZipReader::Kind::Hardlink:
        // Archives for this game are made with Windows tools, which make no links; a link,
        // wherever it points, would let a later entry or a later update write through it, and
        // where it leads depends on every other link on its way, the game folder's own among
        // them.
        return refusedEntry(Reason::Link, entry->storedName);
    case ZipReader::Kind::Other:
        break;
    }
    // Devices, pipes and sockets are not made by an archiver of files.
    return refusedEntry(Reason::NotAFileKind, entry->storedName);
}

Outcome PreScan::checkPlace(const Entry &entry)
{
    if (OwnPlaces::isOwn(entry.path, entry.kind == Kind::Folder))
        return refusedEntry(Reason::OwnPlace, entry.storedName);
    return Outcome::success();
}

Outcome PreScan::checkEncryption(const ZipReader &reader, const Entry &entry)
{
    // libarchive would create the file before it finds out that it cannot decrypt it.
    if (reader.encrypted())
        return refusedEntry(Reason::Encrypted, entry.storedName);
    return Outcome::success();
}

Outcome PreScan::probeMethod(ZipReader &reader, const Entry &entry, Walked *walked)
{
    // One entry read per method proves the method readable; probing every entry would inflate
    // the start of each file twice.
    if (entry.kind != Kind::File ||
        (m_depth == Depth::Headers && m_provenMethods.contains(reader.method())))
        return Outcome::success();
    Crc32 crc;
    const bool whole = m_depth == Depth::Full;
    if (!reader.probeData(whole, &crc))
        return refusedEntry(Reason::EntryUnreadable, entry.storedName, {reader.error()});
    if (whole)
        walked->crc = crc.value();
    m_provenMethods.insert(reader.method());
    return Outcome::success();
}

// The checks read the directory, libarchive writes what it walks: one list, entry by entry, in
// the order of the entries' places in the archive, which is the order libarchive walks them. An
// entry whose bytes were all read holds the checksum the directory gives, so libarchive read the
// data the directory describes and not other bytes under the same name.
Outcome PreScan::sameWalk(const ZipDirectory::Facts &facts, QList<Entry> &entries,
                          const QList<Walked> &walked)
{
    const QList<const ZipDirectory::Entry *> byPlace = ZipDirectory::byPlace(facts);
    if (byPlace.size() != entries.size())
        return refused(Reason::EntryCountDiffers,
                       {QString::number(byPlace.size()), QString::number(entries.size())});
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Entry &entry = entries[i];
        const ZipDirectory::Entry &stored = *byPlace[i];
        const bool file = entry.kind == Kind::File;
        const bool sized = !file || entry.size < 0 || quint64(entry.size) == stored.size;
        const bool summed = !file || !walked[i].crc || *walked[i].crc == stored.crc;
        if (!sameName(walked[i].rawName, stored.name) || !sized || !summed)
            return refusedEntry(Reason::NotTheDirectorys, entry.storedName);
        entry.crc = stored.crc;
        entry.inflated = stored.method != 0;
        const auto mode = facts.unixModes.constFind(stored.name);
        if (mode != facts.unixModes.constEnd())
            entry.unixMode = int(*mode);
    }
    return Outcome::success();
}

// libarchive takes an entry's type from its mode alone, and reads a hard link that PKWARE's Unix
// field records (a file plus the name it links to) as an empty file: installing that would be
// neither the link nor the file that was packed. It also maps the attributes of entries made on
// Windows to modes of its own, so only the directory tells which modes a Unix system stored.
Outcome PreScan::checkDirectory(const QString &archivePath, QList<Entry> &entries,
                                const QList<Walked> &walked)
{
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return refused(Reason::ArchiveUnreadable, {archive.errorString()});
    const ZipDirectory::Facts facts = ZipDirectory::read(archive);
    if (!facts.verdict.ok())
        return facts.verdict;
    if (facts.linkedEntry)
        return refusedEntry(Reason::Link, ZipReader::decodeName(*facts.linkedEntry));
    const Outcome halves = ZipLocals::check(archive, facts);
    if (!halves.ok())
        return halves;
    return sameWalk(facts, entries, walked);
}
