#include "ChunkedArchive.h"

#include "ChunkDeflater.h"
#include "formats/Blake2bStream.h"
#include "formats/ZipDirectory.h"
#include "formats/ZipLocals.h"
#include "util/Platform.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace ChunkedArchive {

namespace {

using ZipDirectory::le;
constexpr qint64 kBlock = 1 << 20;
constexpr qint64 kLocalSize = 30;
constexpr qint64 kCentralSize = 46;
constexpr quint64 kMax32 = 0xFFFFFFFF;
constexpr quint16 kDescriptorFlag = 0x0008;
constexpr quint32 kDescriptorSignature = 0x08074b50;

Outcome cannot(const QString &path, const QString &why)
{
    return Outcome::failure(ErrorKind::Archive,
                            QStringLiteral("cannot publish %1 in chunks: %2").arg(path, why));
}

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

// One entry's bytes through the cutter: each chunk's length and hash, and its compressed
// length as the sink's end of a chunk tells it. The end of a chunk is held back until more
// bytes come, so the entry's last chunk is the one that ends the stream.
class EntryChunks
{
public:
    using Sink = std::function<bool(const char *, qint64)>;
    using Ender = std::function<qint64(qint64 size, bool last)>;

    EntryChunks(const ChunkCutter::Parameters &parameters, Sink sink, Ender ender)
        : m_cutter(parameters), m_sink(std::move(sink)), m_ender(std::move(ender))
    {
    }

    bool add(const char *data, qint64 size)
    {
        while (size > 0) {
            if (m_ended && !end(false))
                return false;
            const qint64 cut = m_cutter.boundaryIn(data, size);
            const qint64 part = cut < 0 ? size : cut;
            m_hash->add(data, part);
            if (!m_sink(data, part))
                return false;
            m_size += part;
            m_ended = cut >= 0;
            data += part;
            size -= part;
        }
        return true;
    }
    // The last chunk ended; false when a sink failed.
    bool finish() { return m_size == 0 || end(true); }
    const QList<ArchiveIndex::Chunk> &chunks() const { return m_chunks; }

private:
    bool end(bool last)
    {
        const qint64 compressed = m_ender(m_size, last);
        if (compressed < 0)
            return false;
        m_chunks.append({m_size, compressed, m_hash->finish()});
        m_hash = std::make_unique<Blake2bStream>(ArchiveIndex::kEntryHashBytes);
        m_size = 0;
        m_ended = false;
        return true;
    }

    ChunkCutter m_cutter;
    Sink m_sink;
    Ender m_ender;
    std::unique_ptr<Blake2bStream> m_hash =
        std::make_unique<Blake2bStream>(ArchiveIndex::kEntryHashBytes);
    qint64 m_size = 0;
    bool m_ended = false;
    QList<ArchiveIndex::Chunk> m_chunks;
};

// The compressed bytes [from, from + size) of source, inflated into take, checked against the
// entry's size and CRC-32.
bool inflateInto(QFile &source, qint64 from, const ZipDirectory::Entry &entry,
                 const std::function<bool(const char *, qint64)> &take, QString *why)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        *why = QStringLiteral("zlib did not start");
        return false;
    }
    const auto cleanup = std::unique_ptr<z_stream, int (*)(z_stream *)>(&stream, inflateEnd);
    QByteArray in(kBlock, Qt::Uninitialized);
    QByteArray out(kBlock, Qt::Uninitialized);
    qint64 left = qint64(entry.compressedSize);
    quint64 produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    int status = Z_OK;
    if (!source.seek(from))
        return false;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            const qint64 got = source.read(in.data(), std::min(kBlock, left));
            if (got <= 0)
                break;
            left -= got;
            stream.next_in = reinterpret_cast<Bytef *>(in.data());
            stream.avail_in = uInt(got);
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const qint64 made = out.size() - qint64(stream.avail_out);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(out.constData()), uInt(made));
        produced += quint64(made);
        if (made > 0 && !take(out.constData(), made))
            return false;
    }
    if (status != Z_STREAM_END || left != 0 || stream.avail_in != 0 || produced != entry.size ||
        quint32(crc) != entry.crc) {
        *why = QStringLiteral("the data of %1 does not inflate to its size and CRC-32")
                   .arg(QString::fromLatin1(entry.name));
        return false;
    }
    return true;
}

// The bytes [from, to) of source, read in blocks into take.
bool readRange(QFile &source, qint64 from, qint64 to,
               const std::function<bool(const char *, qint64)> &take)
{
    if (!source.seek(from))
        return false;
    QByteArray block(kBlock, Qt::Uninitialized);
    while (from < to) {
        const qint64 got = source.read(block.data(), std::min(kBlock, to - from));
        if (got <= 0 || !take(block.constData(), got))
            return false;
        from += got;
    }
    return true;
}

QByteArray readAt(QFile &source, qint64 at, qint64 size)
{
    return source.seek(at) ? source.read(size) : QByteArray();
}

} // namespace

namespace {

// A local header's compressed size: in its fixed part, unless a data descriptor carries it
// (a zero there), and in its Zip64 field when the fixed part defers to it.
bool patchLocal(QByteArray &header, const ZipDirectory::Entry &entry, quint64 compressed)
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
bool patchDescriptor(QByteArray &descriptor, quint64 compressed)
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

struct Placed
{
    qint64 offset = 0; // from the archive's start, after any prefix
    quint64 compressed = 0;
};

// The central directory's records, each given its entry's new place and compressed size, in
// the fixed part or the Zip64 field as it stands; where the records end, or -1.
qsizetype patchCentral(QByteArray &directory, qsizetype count,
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
bool patchEnd(QByteArray &tail, qint64 directoryOffset)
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

} // namespace

Outcome make(const QString &sourcePath, const QString &targetPath,
             const ChunkCutter::Parameters &parameters, const Progress &progress, Result *result)
{
    *result = Result();
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return cannot(sourcePath, source.errorString());
    const ZipDirectory::Facts facts = ZipDirectory::read(source);
    Outcome step = facts.verdict;
    if (step.ok())
        step = ZipLocals::check(source, facts);
    if (!step.ok())
        return cannot(sourcePath, step.message);
    const QList<const ZipDirectory::Entry *> byPlace = ZipDirectory::byPlace(facts);
    result->rewritten = std::any_of(byPlace.begin(), byPlace.end(), [](const auto *entry) {
        return entry->method == 8 && entry->size > 0;
    });
    QFile target;
    const bool rewriting = result->rewritten;
    if (rewriting && !Platform::openOwnFile(target, targetPath, Platform::OwnFileAccess::Replace))
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot create ") + targetPath);
    const auto write = [&](const char *data, qint64 size) {
        return !rewriting || target.write(data, size) == size;
    };
    const auto written = [&] { return rewriting ? target.pos() : 0; };
    const auto failed = [&](const QString &why) {
        if (rewriting) {
            target.close();
            QFile::remove(targetPath);
        }
        return cannot(sourcePath,
                      why.isEmpty() ? QStringLiteral("cannot write ") + targetPath : why);
    };
    if (rewriting && !readRange(source, 0, facts.prefix, write))
        return failed({});

    QHash<QByteArray, Placed> placed;
    qint64 done = 0;
    for (qsizetype i = 0; i < byPlace.size(); ++i) {
        const ZipDirectory::Entry &entry = *byPlace[i];
        const qint64 at = facts.prefix + qint64(entry.localOffset);
        QByteArray header = readAt(source, at, kLocalSize);
        if (header.size() != kLocalSize)
            return failed(source.errorString());
        header =
            readAt(source, at, kLocalSize + qint64(le(header, 26, 2)) + qint64(le(header, 28, 2)));
        const qint64 dataStart = at + header.size();
        const qint64 dataEnd = dataStart + qint64(entry.compressedSize);
        const qint64 nextAt = i + 1 < byPlace.size()
                                  ? facts.prefix + qint64(byPlace[i + 1]->localOffset)
                                  : facts.directoryStart;
        const qint64 newAt = written();
        if (!write(header.constData(), header.size()))
            return failed({});
        const bool deflated = entry.method == 8 && entry.size > 0;
        const bool chunked = !entry.name.endsWith('/') && !entry.name.endsWith('\\') &&
                             entry.size > 0 && (entry.method == 0 || entry.method == 8);
        qint64 compressed = 0;
        QString why;
        if (deflated) {
            ChunkDeflater deflater([&](const char *data, qint64 size) {
                compressed += size;
                return write(data, size);
            });
            EntryChunks chunks(
                parameters,
                [&deflater](const char *data, qint64 size) { return deflater.add(data, size); },
                [&deflater](qint64, bool last) { return deflater.endChunk(last); });
            if (!inflateInto(
                    source, dataStart, entry,
                    [&chunks](const char *data, qint64 size) { return chunks.add(data, size); },
                    &why) ||
                !chunks.finish())
                return failed(why);
            result->chunks.insert(entry.name, chunks.chunks());
            ++result->deflatedEntries;
            result->compressedBefore += qint64(entry.compressedSize);
            result->compressedAfter += compressed;
        } else if (chunked) {
            EntryChunks chunks(parameters, write, [](qint64 size, bool) { return size; });
            if (!readRange(
                    source, dataStart, dataEnd,
                    [&chunks](const char *data, qint64 size) { return chunks.add(data, size); }) ||
                !chunks.finish())
                return failed({});
            result->chunks.insert(entry.name, chunks.chunks());
            compressed = qint64(entry.compressedSize);
        } else {
            if (!readRange(source, dataStart, dataEnd, write))
                return failed({});
            compressed = qint64(entry.compressedSize);
        }
        result->chunkCount += result->chunks.value(entry.name).size();
        done += qint64(entry.compressedSize);
        if (progress)
            progress(done, facts.directoryStart);
        if (!rewriting)
            continue;
        QByteArray descriptor = readAt(source, dataEnd, nextAt - dataEnd);
        if (!patchLocal(header, entry, quint64(compressed)) ||
            !patchDescriptor(descriptor, quint64(compressed)))
            return failed(QStringLiteral("%1 would need Zip64 fields it does not have")
                              .arg(QString::fromLatin1(entry.name)));
        const qint64 end = target.pos();
        if (!target.seek(newAt) || target.write(header) != header.size() || !target.seek(end) ||
            !write(descriptor.constData(), descriptor.size()))
            return failed({});
        placed.insert(entry.name, {newAt - facts.prefix, quint64(compressed)});
    }
    if (!rewriting)
        return Outcome::success();

    const qint64 directoryOffset = target.pos() - facts.prefix;
    QByteArray directory =
        readAt(source, facts.directoryStart, source.size() - facts.directoryStart);
    const qsizetype recordsEnd = patchCentral(directory, facts.entries.size(), placed);
    QByteArray tail = recordsEnd < 0 ? QByteArray() : directory.mid(recordsEnd);
    if (recordsEnd < 0 || !patchEnd(tail, directoryOffset))
        return failed(QStringLiteral("its central directory cannot be written again"));
    directory = directory.left(recordsEnd) + tail;
    if (!write(directory.constData(), directory.size()) || !target.flush())
        return failed({});
    target.close();
    // Whole on the disk before it is signed and placed, as a copied archive is.
    if (!Platform::flushFile(targetPath))
        return failed(QStringLiteral("cannot flush ") + targetPath);
    return Outcome::success();
}

ArchiveIndex withChunks(const ArchiveIndex &index, const Result &result,
                        const ChunkCutter::Parameters &parameters)
{
    QList<ArchiveIndex::Entry> entries = index.entries();
    for (ArchiveIndex::Entry &entry : entries)
        entry.chunks = result.chunks.value(entry.storedName);
    return ArchiveIndex(index.archiveSize(), index.archiveHash(), entries, parameters);
}

} // namespace ChunkedArchive
