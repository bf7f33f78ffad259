/*
 * Reads a ZIP's central directory from its end backwards and turns it into Facts, or into a
 * verdict saying why it is refused. findEnd() locates the end record, lets a Zip64 record override
 * it and settles where the directory must end; read() derives the start from that and walks the
 * entries, with applyZip64() filling in the wide values. The counts, sizes and positions the
 * archive states must agree with each other, so that two readers cannot see two different
 * directories. Entries read before a failure stay in Facts, so the verdict has to be looked at
 * first.
 */
#include "formats/ZipDirectory.h"

#include "formats/Refusal.h"

#include <QIODevice>

#include <algorithm>

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kEnd64LocatorSignature = 0x07064b50;
constexpr quint32 kEnd64Signature = 0x06064b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr qint64 kEndSize = 22;
constexpr qint64 kEnd64LocatorSize = 20;
constexpr qint64 kEnd64Size = 56;
constexpr qint64 kCentralSize = 46;
constexpr qint64 kMaxComment = 0xFFFF;
constexpr quint32 kUnixField = 0x000d;
constexpr quint32 kUnixFixedPart = 12; // access and modification times, owner and group
constexpr quint64 kMadeByUnix = 3;     // the high byte of "version made by"

using ZipDirectory::kZip64Field;
using ZipDirectory::le;

// Answers an empty array for a range that starts outside the device, and may answer fewer bytes
// than asked near its end, so callers compare the size they got.
QByteArray readAt(QIODevice &device, qint64 at, qint64 size)
{
    if (at < 0 || size < 0 || at > device.size() || !device.seek(at))
        return {};
    return device.read(size);
}

Outcome damaged(Reason reason, const QStringList &details = {})
{
    return Refusal::refused(reason, details);
}

// What the end record says, with the Zip64 record's values where it defers to them.
struct End
{
    quint64 entries = 0;
    quint64 size = 0;
    quint64 offset = 0;
    qint64 directoryEnd = 0; // where the directory must end: the Zip64 record or the end record
};

// The end record is the one whose comment runs exactly to the end of the file: the same bytes
// inside a comment are not it, and nothing may follow it.
Outcome findEnd(QIODevice &archive, End *end)
{
    const qint64 fileSize = archive.size();
    // The comment's length is a 16-bit field, so the record starts within the last 22 + 65535
    // bytes, or anywhere in a smaller file.
    const qint64 tailAt = std::max<qint64>(0, fileSize - kEndSize - kMaxComment);
    const QByteArray tail = readAt(archive, tailAt, fileSize - tailAt);
    qsizetype at = tail.size() - kEndSize;
    bool signatureSeen = false;
    // Goes backwards and accepts a signature only if its comment length fits the rest: in a
    // 30-byte tail, a record at 3 must declare 30 - 3 - 22 = 5 bytes. A tail under 22 bytes starts
    // with a negative position and ends as NoEndRecord.
    for (; at >= 0; --at) {
        if (le(tail, at, 4) != kEndSignature)
            continue;
        signatureSeen = true;
        if (qint64(le(tail, at + 20, 2)) == tail.size() - at - kEndSize)
            break;
    }
    if (at < 0)
        return damaged(signatureSeen ? Reason::BytesAfterEnd : Reason::NoEndRecord);
    // A comment holding a record of a ZIP could be read as the end of another archive, one that
    // other readers take for this one.
    const QByteArray comment = tail.mid(at + kEndSize);
    for (const char *record :
         {"PK\x01\x02", "PK\x03\x04", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07"})
        if (comment.contains(record))
            return damaged(Reason::CommentHoldsRecords);
    const qint64 endAt = tailAt + at;
    const quint64 disk = le(tail, at + 4, 2), directoryDisk = le(tail, at + 6, 2);
    quint64 entriesHere = le(tail, at + 8, 2);
    end->entries = le(tail, at + 10, 2);
    end->size = le(tail, at + 12, 4);
    end->offset = le(tail, at + 16, 4);
    end->directoryEnd = endAt;
    // A field at its largest value means that the real one is in the Zip64 record, which must then
    // exist. A locator found without any such field is still checked below.
    const bool defers = entriesHere == 0xFFFF || end->entries == 0xFFFF ||
                        end->size == 0xFFFFFFFF || end->offset == 0xFFFFFFFF;
    const QByteArray locator = readAt(archive, endAt - kEnd64LocatorSize, kEnd64LocatorSize);
    const bool hasLocator =
        locator.size() == kEnd64LocatorSize && le(locator, 0, 4) == kEnd64LocatorSignature;
    if (defers && !hasLocator)
        return damaged(Reason::Zip64Missing);
    if (hasLocator) {
        // Right before its locator, without the extensible data no tool writes.
        const qint64 recordAt = endAt - kEnd64LocatorSize - kEnd64Size;
        const QByteArray record = readAt(archive, recordAt, kEnd64Size);
        // The record's size field leaves out its own first 12 bytes, so 56 bytes declare 44. The
        // locator must name disk 0 for the record and one disk in total.
        if (record.size() != kEnd64Size || le(record, 0, 4) != kEnd64Signature ||
            le(record, 4, 8) != quint64(kEnd64Size - 12) || le(locator, 4, 4) != 0 ||
            le(locator, 16, 4) != 1)
            return damaged(Reason::Zip64Invalid);
        if (le(record, 16, 4) != 0 || le(record, 20, 4) != 0)
            return damaged(Reason::SeveralDisks);
        // Where the end record gives a value it does not defer, readers that trust it and
        // readers that trust the Zip64 record must be told the same.
        const auto agrees = [](quint64 own, quint64 wide, quint64 deferred) {
            // An entry count of 0xFFFF agrees with any wide value, while a count of 12 agrees only
            // with 12.
            return own == deferred || own == wide;
        };
        if (!agrees(entriesHere, le(record, 24, 8), 0xFFFF) ||
            !agrees(end->entries, le(record, 32, 8), 0xFFFF) ||
            !agrees(end->size, le(record, 40, 8), 0xFFFFFFFF) ||
            !agrees(end->offset, le(record, 48, 8), 0xFFFFFFFF))
            return damaged(Reason::Zip64Disagrees);
        entriesHere = le(record, 24, 8);
        end->entries = le(record, 32, 8);
        end->size = le(record, 40, 8);
        end->offset = le(record, 48, 8);
        // The directory must now end where the Zip64 record begins, no longer at the end record.
        end->directoryEnd = recordAt;
    } else if (disk != 0 || directoryDisk != 0) {
        return damaged(Reason::SeveralDisks);
    }
    if (entriesHere != end->entries)
        return damaged(Reason::TwoEntryCounts);
    // The size is tested first so that the unsigned subtraction cannot wrap. With the directory
    // ending at 1100 and a size of 200, the offset may be 900 at most.
    if (end->size > quint64(end->directoryEnd) ||
        end->offset > quint64(end->directoryEnd) - end->size)
        return damaged(Reason::DirectoryMisplaced);
    return Outcome::success();
}

// The Zip64 field gives, in this order, each of the sizes and the offset that the fixed header
// leaves at its largest value.
bool applyZip64(const QByteArray &extra, ZipDirectory::Entry *entry)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = le(extra, at, 2);
        const qsizetype size = qsizetype(le(extra, at + 2, 2));
        at += 4;
        if (at + size > extra.size())
            return false;
        if (id == kZip64Field) {
            qsizetype field = at;
            // The order is fixed by the format, and values the header already gives take no room:
            // if only size and localOffset are deferred, they sit at bytes 0 and 8 of the field.
            // The first Zip64 field settles the matter; later ones are not looked at.
            for (quint64 *value : {&entry->size, &entry->compressedSize, &entry->localOffset}) {
                if (*value != 0xFFFFFFFF)
                    continue;
                if (field + 8 > at + size)
                    return false;
                *value = le(extra, field, 8);
                field += 8;
            }
            return true;
        }
        at += size;
    }
    // Without a Zip64 field the entry stands only if nothing was deferred to one.
    return entry->size != 0xFFFFFFFF && entry->compressedSize != 0xFFFFFFFF &&
           entry->localOffset != 0xFFFFFFFF;
}

} // namespace

namespace ZipDirectory {

// Checks no bounds: the caller must know that size bytes, at most 8, exist from at. The bytes 34
// 12 give 0x1234; the cast to quint8 keeps a byte above 0x7F from being extended with its sign.
quint64 le(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The pointers lead into facts.entries, so they hold only while facts lives and its list is
// unchanged. Entries with the same offset keep their directory order.
QList<const Entry *> byPlace(const Facts &facts)
{
    QList<const Entry *> entries;
    for (const Entry &entry : facts.entries)
        entries.append(&entry);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) {
        return a->localOffset < b->localOffset;
    });
    return entries;
}

// In the Unix field, whatever follows the 12 fixed bytes is a link's target, so a longer field
// marks a link. The length is judged before the bounds, so a field that claims more than is there
// still counts as one.
bool carriesLink(const QByteArray &extra)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = le(extra, at, 2);
        const qsizetype size = qsizetype(le(extra, at + 2, 2));
        at += 4;
        if (id == kUnixField && size > qsizetype(kUnixFixedPart))
            return true;
        if (at + size > extra.size())
            return false;
        at += size;
    }
    return false;
}

Facts read(QIODevice &archive)
{
    Facts facts;
    End end;
    facts.verdict = findEnd(archive, &end);
    if (!facts.verdict.ok())
        return facts;
    // Counted back from the known end rather than taken from the stated offset, so bytes put
    // before the archive show up as prefix: an end at 1100, size 200 and offset 800 give a start
    // at 900 and a prefix of 100. findEnd() has ensured that neither value is negative.
    facts.directoryStart = end.directoryEnd - qint64(end.size);
    facts.prefix = facts.directoryStart - qint64(end.offset);
    const QByteArray directory = readAt(archive, facts.directoryStart, qint64(end.size));
    if (directory.size() != qint64(end.size)) {
        facts.verdict = damaged(Reason::DirectoryCut);
        return facts;
    }
    qsizetype at = 0;
    // The count comes from the archive, but each round needs a whole 46-byte header, so an
    // inflated count stops at the directory's end.
    for (quint64 n = 0; n < end.entries; ++n) {
        if (at + kCentralSize > directory.size() ||
            le(directory, at, 4) != kCentralSignature) {
            facts.verdict = damaged(Reason::DirectoryShort);
            return facts;
        }
        const qsizetype nameSize = qsizetype(le(directory, at + 28, 2));
        const qsizetype extraSize = qsizetype(le(directory, at + 30, 2));
        const qsizetype commentSize = qsizetype(le(directory, at + 32, 2));
        const qsizetype next = at + kCentralSize + nameSize + extraSize + commentSize;
        if (next > directory.size()) {
            facts.verdict = damaged(Reason::DirectoryEntryOverruns);
            return facts;
        }
        Entry entry;
        entry.flags = quint16(le(directory, at + 8, 2));
        entry.method = quint16(le(directory, at + 10, 2));
        entry.crc = quint32(le(directory, at + 16, 4));
        entry.compressedSize = le(directory, at + 20, 4);
        entry.size = le(directory, at + 24, 4);
        entry.localOffset = le(directory, at + 42, 4);
        entry.name = directory.mid(at + kCentralSize, nameSize);
        entry.extra = directory.mid(at + kCentralSize + nameSize, extraSize);
        // The field at 34 is the disk the entry starts on, which must be the first, as for the end
        // record.
        if (!applyZip64(entry.extra, &entry) || le(directory, at + 34, 2) != 0) {
            facts.verdict =
                damaged(Reason::EntryUnplaced, {Refusal::shown(QString::fromLatin1(entry.name))});
            return facts;
        }
        // Only the first entry carrying a link is kept.
        if (carriesLink(entry.extra) && !facts.linkedEntry)
            facts.linkedEntry = entry.name;
        // The upper half of the external attributes is the Unix mode; the mask drops the file type
        // and keeps the permission bits, so 0100755 becomes 0755.
        if (le(directory, at + 5, 1) == kMadeByUnix)
            facts.unixModes.insert(entry.name, quint32(le(directory, at + 38, 4) >> 16) & 07777);
        facts.entries.append(entry);
        at = next;
    }
    // The other half of the count check: bytes left after the last counted entry would be headers
    // that some readers see and others do not.
    if (at != directory.size())
        facts.verdict = damaged(Reason::DirectoryLong);
    return facts;
}

} // namespace ZipDirectory
