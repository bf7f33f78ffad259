/*
 * Walks the local headers in the order of their places, keeping in expected the offset where the
 * next one must begin: it starts after the prefix, moves past each entry's header, data and
 * descriptor, and must end at the directory. Each header is compared with its directory entry
 * before that entry's length is counted, and the first disagreement ends the walk with a refusal.
 * The data is passed over by its stated length, not inflated.
 */
#include "formats/ZipLocals.h"

#include "formats/Refusal.h"

#include <QIODevice>


namespace {

constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kDescriptorSignature = 0x08074b50;
constexpr qint64 kLocalSize = 30;
constexpr quint16 kDescriptorFlag = 0x0008;
using ZipDirectory::kZip64Field;
using ZipDirectory::le;

Outcome disagrees(const ZipDirectory::Entry &entry, Reason how)
{
    // Latin-1 gives one character for each byte, so a name in any encoding still yields text.
    return Refusal::refusedEntry(how, QString::fromLatin1(entry.name));
}

// A local header's sizes, from its Zip64 field where the fixed part leaves them at their largest.
bool localSizes(const QByteArray &extra, quint64 *size, quint64 *compressed)
{
    // One size at its largest is enough to need the field, and then both are taken from it; that
    // is why a field shorter than 16 bytes does not serve.
    if (*size != 0xFFFFFFFF && *compressed != 0xFFFFFFFF)
        return true;
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const qsizetype length = qsizetype(le(extra, at + 2, 2));
        if (le(extra, at, 2) == kZip64Field && length >= 16 && at + 4 + length <= extra.size()) {
            *size = le(extra, at + 4, 8);
            *compressed = le(extra, at + 12, 8);
            return true;
        }
        // The step is at least 4, so a field of length zero still moves the loop on; a length of 5
        // at offset 0 leads to offset 9.
        at += 4 + length;
    }
    return false;
}

// A data descriptor follows the data of an entry whose header could not know its sizes: with or
// without its signature, with sizes of 4 or 8 bytes. Only a form whose values are the
// directory's and that ends where the next record begins is taken; 0 when none is.
qint64 descriptorLength(QIODevice &archive, qint64 at, const ZipDirectory::Entry &entry,
                        qint64 nextAt)
{
    if (!archive.seek(at))
        return 0;
    // 24 is the longest form: signature 4, checksum 4, two sizes of 8. A shorter read near the end
    // of the file is caught by the length test below.
    const QByteArray bytes = archive.read(24);
    for (const bool signed_ : {true, false}) {
        for (const int width : {8, 4}) {
            const qsizetype start = signed_ ? 4 : 0;
            // The four lengths are 24, 16, 20 and 12, all different, so the distance to nextAt
            // admits at most one form.
            const qint64 length = start + 4 + 2 * width;
            if (bytes.size() < length || at + length != nextAt ||
                (signed_ && le(bytes, 0, 4) != kDescriptorSignature))
                continue;
            if (le(bytes, start, 4) == entry.crc &&
                le(bytes, start + 4, width) == entry.compressedSize &&
                le(bytes, start + 4 + width, width) == entry.size)
                return length;
        }
    }
    return 0;
}

} // namespace

namespace ZipLocals {

Outcome check(QIODevice &archive, const ZipDirectory::Facts &directory)
{
    const QList<const ZipDirectory::Entry *> byPlace = ZipDirectory::byPlace(directory);
    // A stub in front (a self-extractor's) is no archive: a ZIP there would be a second reading.
    if (directory.prefix > 0 && archive.seek(0)) {
        const QByteArray stub = archive.read(directory.prefix);
        if (stub.contains("PK\x03\x04") || stub.contains("PK\x05\x06"))
            return Refusal::refused(Reason::ZipInFront);
    }
    qint64 expected = directory.prefix;
    for (qsizetype i = 0; i < byPlace.size(); ++i) {
        const ZipDirectory::Entry &entry = *byPlace[i];
        const qint64 at = directory.prefix + qint64(entry.localOffset);
        // With a prefix of 100 and a first entry taking 55 bytes, expected is 155: a second
        // localOffset of 50 gives 150, an overlap, and one of 60 gives 160, a gap.
        if (at != expected)
            return disagrees(entry, at < expected ? Reason::LocalOverlaps : Reason::LocalGapBefore);
        if (!archive.seek(at))
            return disagrees(entry, Reason::LocalHeaderMissing);
        const QByteArray header = archive.read(kLocalSize);
        if (header.size() != kLocalSize || le(header, 0, 4) != kLocalSignature)
            return disagrees(entry, Reason::LocalHeaderMissing);
        const qint64 nameSize = qint64(le(header, 26, 2));
        const qint64 extraSize = qint64(le(header, 28, 2));
        const QByteArray name = archive.read(nameSize);
        const QByteArray extra = archive.read(extraSize);
        if (name != entry.name)
            return disagrees(entry, Reason::LocalOtherName);
        // A file that ends inside the extra field gives a short read; this comes before the field
        // is parsed.
        if (extra.size() != extraSize)
            return disagrees(entry, Reason::LocalHeaderCut);
        if (le(header, 6, 2) != entry.flags)
            return disagrees(entry, Reason::LocalOtherFlags);
        if (le(header, 8, 2) != entry.method)
            return disagrees(entry, Reason::LocalOtherMethod);
        if (ZipDirectory::carriesLink(extra) != ZipDirectory::carriesLink(entry.extra))
            return disagrees(entry, Reason::LocalLinkInOne);
        quint64 size = le(header, 22, 4);
        quint64 compressed = le(header, 18, 4);
        const quint32 crc = quint32(le(header, 14, 4));
        const bool sized = localSizes(extra, &size, &compressed);
        const bool deferred = entry.flags & kDescriptorFlag;
        // With a descriptor the header may leave a value at zero; whatever it gives must agree.
        const auto agrees = [deferred](quint64 local, quint64 central) {
            return local == central || (deferred && local == 0);
        };
        if (!sized || !agrees(crc, entry.crc) || !agrees(size, entry.size) ||
            !agrees(compressed, entry.compressedSize))
            return disagrees(entry, Reason::LocalOtherSizes);
        // Stricter than agrees: a zero passes here only where the directory has zero too. It
        // decides below whether a descriptor may be absent.
        const bool given = crc == entry.crc && size == entry.size &&
                           compressed == entry.compressedSize;
        const qint64 dataEnd = at + kLocalSize + nameSize + extraSize + qint64(entry.compressedSize);
        const qint64 nextAt = i + 1 < byPlace.size()
                                  ? directory.prefix + qint64(byPlace[i + 1]->localOffset)
                                  : directory.directoryStart;
        expected = dataEnd;
        if (deferred) {
            const qint64 length = descriptorLength(archive, dataEnd, entry, nextAt);
            // An announced descriptor may be missing only when the header gave all three values
            // and the data runs right up to the next record; expected then stays at dataEnd.
            if (length == 0 && !(given && dataEnd == nextAt))
                return disagrees(entry, Reason::LocalOtherDescriptor);
            expected += length;
        }
    }
    // The loop looks only at what lies before each header, so bytes after the last entry show
    // here, as does a gap before the directory of an archive with no entries.
    if (expected != directory.directoryStart)
        return Refusal::refused(Reason::BytesBeforeDirectory);
    return Outcome::success();
}

} // namespace ZipLocals
