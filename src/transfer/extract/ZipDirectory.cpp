/*
 * Reads facts about a ZIP's entries straight from its central directory. locate() searches the
 * file's tail backwards for the end record, turning to fromZip64() when a field there is
 * saturated, and both work out the directory's start from the record's own position. read() then
 * walks the headers in sequence, gathering names, modes and link fields. Where that walk breaks
 * off, it returns what it has gathered so far.
 */
#include "transfer/extract/ZipDirectory.h"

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
constexpr quint32 kUtf8Flag = 0x0800; // general purpose bit 11: the name is UTF-8
constexpr quint32 kUnixFixedPart = 12; // access and modification times, owner and group
constexpr quint64 kMadeByUnix = 3;     // the high byte of "version made by"

// Callers check the bounds.
quint64 le(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    // The least significant byte is stored first, so the last one is taken first: 50 4b 01 02
    // gives 0x02014b50.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Empty when the position is out of range, and possibly shorter than asked, so callers go by the
// size of what came back.
QByteArray readAt(QIODevice &device, qint64 at, qint64 size)
{
    if (at < 0 || size < 0 || at > device.size() || !device.seek(at))
        return {};
    return device.read(size);
}

struct Directory
{
    qint64 start = 0;
    qint64 size = 0;
};

// The directory ends where its end record (or the Zip64 one) begins; counting back from there
// rather than trusting the stored offset also finds it behind a prefix such as a
// self-extractor's.
std::optional<Directory> fromZip64(QIODevice &archive, qint64 endAt)
{
    const QByteArray locator = readAt(archive, endAt - kEnd64LocatorSize, kEnd64LocatorSize);
    if (locator.size() != kEnd64LocatorSize || le(locator, 0, 4) != kEnd64LocatorSignature)
        return std::nullopt;
    // The 56-byte record is expected directly before the locator: with endAt 1000 the locator is
    // at 980 and the record at 924. In a file too short for both, the position is negative and
    // readAt() returns nothing.
    const qint64 recordAt = endAt - kEnd64LocatorSize - kEnd64Size;
    const QByteArray record = readAt(archive, recordAt, kEnd64Size);
    if (record.size() != kEnd64Size || le(record, 0, 4) != kEnd64Signature)
        return std::nullopt;
    const quint64 size = le(record, 40, 8);
    // Keeps the start from going negative and makes the casts to qint64 below lossless.
    if (size > quint64(recordAt))
        return std::nullopt;
    return Directory{recordAt - qint64(size), qint64(size)};
}

std::optional<Directory> locate(QIODevice &archive)
{
    const qint64 fileSize = archive.size();
    const qint64 tailAt = std::max<qint64>(0, fileSize - kEndSize - kMaxComment);
    const QByteArray tail = readAt(archive, tailAt, fileSize - tailAt);
    // Starts at the last place where a whole record fits; with fewer than 22 bytes that is
    // negative and no pass is made.
    for (qsizetype at = tail.size() - kEndSize; at >= 0; --at) {
        if (le(tail, at, 4) != kEndSignature)
            continue;
        // Only a record for a single-volume archive that has its whole directory in front of it
        // is the end record; the same bytes in a comment are not.
        const quint64 disk = le(tail, at + 4, 2);
        const quint64 directoryDisk = le(tail, at + 6, 2);
        const quint64 entriesHere = le(tail, at + 8, 2);
        const quint64 entries = le(tail, at + 10, 2);
        const quint64 size = le(tail, at + 12, 4);
        const quint64 offset = le(tail, at + 16, 4);
        const qint64 endAt = tailAt + at;
        if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF)
            return fromZip64(archive, endAt);
        if (disk != 0 || directoryDisk != 0 || entriesHere != entries || size > quint64(endAt))
            continue;
        // With the record at 1000 and a size of 200 the directory starts at 800, whatever offset
        // is stored.
        return Directory{endAt - qint64(size), qint64(size)};
    }
    return std::nullopt;
}

bool carriesLink(const QByteArray &extra)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = le(extra, at, 2);
        const qsizetype size = qsizetype(le(extra, at + 2, 2));
        at += 4;
        if (at + size > extra.size())
            return false;
        // A size of 12 is the fixed part alone; 15 leaves three bytes for a link's target.
        if (id == kUnixField && size > qsizetype(kUnixFixedPart))
            return true;
        at += size;
    }
    return false;
}

} // namespace

namespace ZipDirectory {

Facts read(QIODevice &archive)
{
    Facts facts;
    const std::optional<Directory> directory = locate(archive);
    if (!directory || !archive.seek(directory->start))
        return facts;
    qint64 left = directory->size;
    while (left >= kCentralSize) {
        const QByteArray header = archive.read(kCentralSize);
        if (header.size() != kCentralSize || le(header, 0, 4) != kCentralSignature)
            return facts;
        const qint64 nameSize = qint64(le(header, 28, 2));
        const qint64 extraSize = qint64(le(header, 30, 2));
        const qint64 commentSize = qint64(le(header, 32, 2));
        const QByteArray name = archive.read(nameSize);
        const QByteArray extra = archive.read(extraSize);
        const QByteArray comment = archive.read(commentSize);
        // A short read means the file ended inside this entry, so none of its facts are kept.
        if (name.size() != nameSize || extra.size() != extraSize || comment.size() != commentSize)
            return facts;
        if (carriesLink(extra) && !facts.linkedEntry)
            facts.linkedEntry = name;
        if (!(le(header, 8, 2) & kUtf8Flag))
            facts.unflaggedNames.insert(name);
        // Byte 5 is the high byte of "version made by". The mode sits in the upper half of the
        // attributes at 38, and the mask drops the file type: 0100644 becomes 0644.
        if (le(header, 5, 1) == kMadeByUnix)
            facts.unixModes.insert(name, quint32(le(header, 38, 4) >> 16) & 07777);
        left -= kCentralSize + nameSize + extraSize + commentSize;
    }
    return facts;
}

} // namespace ZipDirectory
