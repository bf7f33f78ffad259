/*
 * Cuts the entries of a ZIP archive into chunks, noting each chunk's length, compressed length and
 * hash, and writes the archive again when it holds deflated data. make walks the entries in file
 * order: deflated data goes through inflateInto, EntryChunks and ChunkDeflater to the target,
 * stored data through readRange and EntryChunks. Sizes and offsets shift on the way, so each local
 * header is patched after its data and the central directory last, from the places kept in placed.
 * withChunks then puts the chunks into an index.
 */
#include "ChunkedArchive.h"

#include "ChunkDeflater.h"
#include "ZipPatch.h"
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

Outcome cannot(const QString &path, const QString &why)
{
    return Outcome::failure(ErrorKind::Archive,
                            QStringLiteral("cannot publish %1 in chunks: %2").arg(path, why));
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
            // The held-back end is settled here, now that more bytes prove the chunk is not the
            // last. With 100 bytes added at once and a cut at 60, the first turn takes 60 and sets
            // m_ended, the second calls end(false) and takes 40, and finish ends those 40 as the
            // last chunk. A cut at 100 would leave the end to finish, so no empty chunk follows.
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
        // The ender runs before the chunk is recorded because its flush settles the compressed
        // length; for stored data it just hands m_size back.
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
        // take gets the bytes before the checks below have passed, so on false the caller has to
        // throw away what it wrote; make does so through failed.
        if (made > 0 && !take(out.constData(), made))
            return false;
    }
    // Success needs the stream's own end with no compressed byte left over, besides the size and
    // CRC-32 the directory gives.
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

Outcome make(const QString &sourcePath, const QString &targetPath,
             const ChunkCutter::Parameters &parameters, const Progress &progress, Result *result)
{
    *result = Result();
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return cannot(sourcePath, source.errorString());
    const ZipDirectory::Facts facts = ZipDirectory::read(source);
    // Both checks come before the target is created, so an archive refused here leaves no file
    // behind.
    Outcome step = facts.verdict;
    if (step.ok())
        step = ZipLocals::check(source, facts);
    if (!step.ok())
        return cannot(sourcePath, step.message);
    const QList<const ZipDirectory::Entry *> byPlace = ZipDirectory::byPlace(facts);
    // Stored data keeps its bytes when chunked, so a new file is needed only if some entry is
    // deflated (method 8) and not empty.
    result->rewritten = std::any_of(byPlace.begin(), byPlace.end(), [](const auto *entry) {
        return entry->method == 8 && entry->size > 0;
    });
    QFile target;
    const bool rewriting = result->rewritten;
    if (rewriting && !Platform::openOwnFile(target, targetPath, Platform::OwnFileAccess::Replace))
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot create ") + targetPath);
    // Without a rewrite this accepts and drops the bytes, so the loop below runs the same way just
    // to find the chunks of the source.
    const auto write = [&](const char *data, qint64 size) {
        return !rewriting || target.write(data, size) == size;
    };
    const auto written = [&] { return rewriting ? target.pos() : 0; };
    // Removes the half-written target, so that no partial archive stays behind; an empty why is
    // reported as a failed write.
    const auto failed = [&](const QString &why) {
        if (rewriting) {
            target.close();
            QFile::remove(targetPath);
        }
        return cannot(sourcePath,
                      why.isEmpty() ? QStringLiteral("cannot write ") + targetPath : why);
    };
    // The prefix is what lies ahead of the archive proper. It is copied as it is, and the offsets
    // stored in the ZIP count from its end.
    if (rewriting && !readRange(source, 0, facts.prefix, write))
        return failed({});

    QHash<QByteArray, ZipPatch::Placed> placed;
    qint64 done = 0;
    for (qsizetype i = 0; i < byPlace.size(); ++i) {
        const ZipDirectory::Entry &entry = *byPlace[i];
        const qint64 at = facts.prefix + qint64(entry.localOffset);
        // Read twice: the fixed 30 bytes hold the lengths of the name (at 26) and of the extra
        // field (at 28), and these give the full header. A name of 8 bytes and an extra field of
        // 20 make 58, so the data starts 58 bytes after at.
        QByteArray header = readAt(source, at, kLocalSize);
        if (header.size() != kLocalSize)
            return failed(source.errorString());
        header =
            readAt(source, at, kLocalSize + qint64(le(header, 26, 2)) + qint64(le(header, 28, 2)));
        const qint64 dataStart = at + header.size();
        const qint64 dataEnd = dataStart + qint64(entry.compressedSize);
        // What lies between dataEnd and the next header, or the directory after the last entry, is
        // taken for this entry's data descriptor and may be empty.
        const qint64 nextAt = i + 1 < byPlace.size()
                                  ? facts.prefix + qint64(byPlace[i + 1]->localOffset)
                                  : facts.directoryStart;
        const qint64 newAt = written();
        // The old header goes out first to hold the place, since the new compressed size is known
        // only after the data.
        if (!write(header.constData(), header.size()))
            return failed({});
        const bool deflated = entry.method == 8 && entry.size > 0;
        // Method 0 is stored and 8 is deflated. Empty entries and other methods fall through to
        // the plain copy and get no chunks; an empty entry that was deflated still has a few
        // compressed bytes, and those stay as they are.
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
        if (!ZipPatch::local(header, entry, quint64(compressed)) ||
            !ZipPatch::descriptor(descriptor, quint64(compressed)))
            return failed(QStringLiteral("%1 would need Zip64 fields it does not have")
                              .arg(QString::fromLatin1(entry.name)));
        // The patched header goes over the one written before the data and has to keep its length,
        // because the data already follows it; seeking back to end puts the descriptor behind the
        // data.
        const qint64 end = target.pos();
        if (!target.seek(newAt) || target.write(header) != header.size() || !target.seek(end) ||
            !write(descriptor.constData(), descriptor.size()))
            return failed({});
        // With a prefix of 1000, a header at 5200 in the target is noted as 4200.
        placed.insert(entry.name, {newAt - facts.prefix, quint64(compressed)});
    }
    if (!rewriting)
        return Outcome::success();

    const qint64 directoryOffset = target.pos() - facts.prefix;
    QByteArray directory =
        readAt(source, facts.directoryStart, source.size() - facts.directoryStart);
    const qsizetype recordsEnd = ZipPatch::central(directory, facts.entries.size(), placed);
    // A negative recordsEnd means the records could not be patched. Otherwise it is where they
    // stop and the end records begin, which still need the directory's new offset.
    QByteArray tail = recordsEnd < 0 ? QByteArray() : directory.mid(recordsEnd);
    if (recordsEnd < 0 || !ZipPatch::end(tail, directoryOffset))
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

// The size and hash are carried over from index, so after a rewrite index has to describe the new
// file, which is the one the compressed lengths fit. An entry without chunks gets an empty list.
ArchiveIndex withChunks(const ArchiveIndex &index, const Result &result,
                        const ChunkCutter::Parameters &parameters)
{
    QList<ArchiveIndex::Entry> entries = index.entries();
    for (ArchiveIndex::Entry &entry : entries)
        entry.chunks = result.chunks.value(entry.storedName);
    return ArchiveIndex(index.archiveSize(), index.archiveHash(), entries, parameters);
}

} // namespace ChunkedArchive
