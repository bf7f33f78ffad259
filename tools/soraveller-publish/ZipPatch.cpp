#include "ZipPatch.h"

namespace ZipPatch {

namespace {

using ZipDirectory::le;
constexpr qsizetype kLocalSize = 30;
constexpr qsizetype kCentralSize = 46;
constexpr quint64 kMax32 = 0xFFFFFFFF;
constexpr quint16 kDescriptorFlag = 0x0008;
constexpr quint32 kDescriptorSignature = 0x08074b50;

void put(QByteArray &bytes, qsizetype at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Where the Zip64 field of extra (starting at base in the record) holds its values; -1 when none.
qsizetype zip64At(const QByteArray &record, qsizetype base, qsizetype extraSize)
{
    for (qsizetype at = base; at + 4 <= base + extraSize;) {
        const qsizetype length = qsizetype(le(record, at + 2, 2));
        if (le(record, at, 2) == ZipDirectory::kZip64Field && at + 4 + length <= base + extraSize)
            return at + 4;
        at += 4 + length;
    }
    return -1;
}

} // namespace

// A local header's compressed size: in its fixed part, unless a data descriptor carries it
// (a zero there), and in its Zip64 field when the fixed part defers to it.
bool local(QByteArray &header, const ZipDirectory::Entry &entry, quint64 compressed)
{
    const qsizetype extraAt = kLocalSize + qsizetype(le(header, 26, 2));
    const qsizetype extraSize = qsizetype(le(header, 28, 2));
    const quint64 fixed = le(header, 18, 4);
    if (le(header, 22, 4) == kMax32 || fixed == kMax32) {
        const qsizetype values = zip64At(header, extraAt, extraSize);
        if (values < 0 || values + 16 > extraAt + extraSize)
            return false;
        put(header, values + 8, compressed, 8);
    }
    if (fixed == kMax32 || ((entry.flags & kDescriptorFlag) && fixed == 0))
        return true;
    if (compressed >= kMax32)
        return false;
    put(header, 18, compressed, 4);
    return true;
}

// A data descriptor in the form it has (with or without its signature, sizes of 4 or 8 bytes).
bool descriptor(QByteArray &descriptor, quint64 compressed)
{
    if (descriptor.isEmpty())
        return true;
    const qsizetype length = descriptor.size();
    const bool signed_ = length == 16 || length == 24;
    const int width = length == 20 || length == 24 ? 8 : 4;
    if ((length != 12 && length != 16 && length != 20 && length != 24) ||
        (signed_ && le(descriptor, 0, 4) != kDescriptorSignature) ||
        (width == 4 && compressed >= kMax32))
        return false;
    put(descriptor, (signed_ ? 4 : 0) + 4, compressed, width);
    return true;
}

// The central directory's records, each given its entry's new place and compressed size, in
// the fixed part or the Zip64 field as it stands; where the records end, or -1.
qsizetype central(QByteArray &directory, qsizetype count,
                       const QHash<QByteArray, Placed> &placed)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (at + kCentralSize > directory.size() || le(directory, at, 4) != 0x02014b50)
            return -1;
        const qsizetype nameSize = qsizetype(le(directory, at + 28, 2));
        const qsizetype extraSize = qsizetype(le(directory, at + 30, 2));
        const qsizetype next =
            at + kCentralSize + nameSize + extraSize + qsizetype(le(directory, at + 32, 2));
        const auto found = placed.constFind(directory.mid(at + kCentralSize, nameSize));
        if (next > directory.size() || found == placed.constEnd())
            return -1;
        qsizetype values = zip64At(directory, at + kCentralSize + nameSize, extraSize);
        const qsizetype extraEnd = at + kCentralSize + nameSize + extraSize;
        if (le(directory, at + 24, 4) == kMax32)
            values += 8;
        const auto set = [&](qsizetype fixedAt, quint64 value) {
            if (le(directory, fixedAt, 4) != kMax32) {
                put(directory, fixedAt, value, 4);
                return value < kMax32;
            }
            if (values < 0 || values + 8 > extraEnd)
                return false;
            put(directory, values, value, 8);
            values += 8;
            return true;
        };
        if (!set(at + 20, found->compressed) || !set(at + 42, quint64(found->offset)))
            return -1;
        at = next;
    }
    return at;
}

// The end records after the central directory: the Zip64 end record and its locator when
// there, then the end record, each pointing at the directory's new place.
bool end(QByteArray &tail, qint64 directoryOffset)
{
    qsizetype at = 0;
    if (tail.size() >= 56 && le(tail, 0, 4) == 0x06064b50) {
        const qint64 recordSize = 12 + qint64(le(tail, 4, 8));
        if (recordSize < 56 || recordSize + 20 > tail.size() ||
            le(tail, recordSize, 4) != 0x07064b50)
            return false;
        put(tail, 48, quint64(directoryOffset), 8);
        const qint64 zip64End = directoryOffset + qint64(le(tail, 40, 8));
        put(tail, recordSize + 8, quint64(zip64End), 8);
        at = recordSize + 20;
    }
    if (at + 22 > tail.size() || le(tail, at, 4) != 0x06054b50)
        return false;
    if (le(tail, at + 16, 4) != kMax32) {
        if (quint64(directoryOffset) >= kMax32)
            return false;
        put(tail, at + 16, quint64(directoryOffset), 4);
    }
    return true;
}

} // namespace ZipPatch
