/*
 * Reads one archive entry from a file holding only its span: local header, name, extra field and
 * data. read() holds the span's length and header against the index entry, works out where the
 * data starts, then sends it through copyStored() or inflateSpan(). Both pass blocks of at most
 * 256 KiB to one Checked object, which keeps the running CRC-32, hash and offset and forwards each
 * block to the caller's take. The verdict on the whole content comes only after the last block, so
 * what take received counts only once read() succeeds.
 */
#include "formats/SpanReader.h"

#include "formats/Blake2bStream.h"
#include "formats/Refusal.h"
#include "formats/ZipDirectory.h"
#include "formats/ZipReader.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

using Refusal::refusedEntry;
using ZipDirectory::le;

namespace {

constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr qint64 kBlock = 256 * 1024;
// General purpose flags: encrypted, strongly encrypted.
constexpr quint32 kEncryptedFlags = 0x0001 | 0x0040;

QString shownName(const ArchiveIndex::Entry &entry)
{
    return ZipReader::decodeName(entry.storedName);
}

Outcome damaged(const ArchiveIndex::Entry &entry, Reason how, const QStringList &more = {})
{
    return refusedEntry(how, shownName(entry), more);
}

// The bytes as they come out of the span, checked for size, CRC-32 and hash as they pass.
class Checked
{
public:
    Checked(const ArchiveIndex::Entry &entry, const SpanReader::Take &take)
        : m_entry(entry), m_take(take), m_hash(ArchiveIndex::kEntryHashBytes)
    {
    }

    // False when take refuses them; the caller has seen that they fit (overflowed()).
    bool add(const char *data, qint64 size)
    {
        // The cast to uInt loses nothing, as a block never exceeds kBlock. The CRC and hash cover
        // a block before take sees it, and the offset moves only once take has accepted it.
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef *>(data), uInt(size));
        m_hash.add(data, size);
        if (!m_take(data, size, m_at))
            return false;
        m_at += size;
        return true;
    }

    bool overflowed(qint64 size) const { return quint64(m_at + size) > m_entry.size; }

    // To be asked once, after the last block. Too much output is stopped earlier by overflowed();
    // too little shows only here, as m_at short of the signed size.
    Outcome verdict()
    {
        if (quint64(m_at) != m_entry.size || m_crc != m_entry.crc ||
            m_hash.finish() != m_entry.contentHash)
            return refusedEntry(Reason::NotTheIndexed, shownName(m_entry));
        return Outcome::success();
    }

private:
    // Held by reference, so the entry and the callback must outlive this object; in read() both
    // are its own parameters.
    const ArchiveIndex::Entry &m_entry;
    const SpanReader::Take &m_take;
    Blake2bStream m_hash;
    uLong m_crc = crc32(0, nullptr, 0);
    qint64 m_at = 0;
};

const Outcome kStopped = Outcome::failure(ErrorKind::Disk, QString());

// Needs no overflowed() test, because read() lets a stored entry through only when its compressed
// and full sizes are equal. A length of 300 KiB goes out as blocks of 256 and 44 KiB.
Outcome copyStored(QFile &span, qint64 length, Checked &out)
{
    QByteArray block(kBlock, Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        const qint64 got = span.read(block.data(), std::min(kBlock, left));
        if (got <= 0)
            return Outcome::failure(ErrorKind::Disk, span.errorString());
        if (!out.add(block.constData(), got))
            return kStopped;
        left -= got;
    }
    return Outcome::success();
}

Outcome inflateSpan(QFile &span, qint64 length, const ArchiveIndex::Entry &entry, Checked &out)
{
    z_stream stream{};
    // The negative window size asks zlib for raw deflate data, as ZIP stores it, without a zlib
    // header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("Sin memoria para descomprimir."));
    // Frees zlib's state on each of the returns below, early or not.
    struct End { z_stream &s; ~End() { inflateEnd(&s); } } end{stream};
    QByteArray in(kBlock, Qt::Uninitialized);
    QByteArray outBlock(kBlock, Qt::Uninitialized);
    qint64 left = length;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (left == 0)
                return damaged(entry, Reason::SpanEndsEarly);
            const qint64 got = span.read(in.data(), std::min(kBlock, left));
            if (got <= 0)
                return Outcome::failure(ErrorKind::Disk, span.errorString());
            left -= got;
            stream.next_in = reinterpret_cast<Bytef *>(in.data());
            stream.avail_in = uInt(got);
        }
        stream.next_out = reinterpret_cast<Bytef *>(outBlock.data());
        stream.avail_out = uInt(outBlock.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible and is not fatal in zlib; other
        // codes, Z_NEED_DICT among them, end the read.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return damaged(entry, Reason::EntryDamaged,
                           {QString::fromLatin1(stream.msg ? stream.msg : "zlib")});
        const qint64 produced = outBlock.size() - qint64(stream.avail_out);
        // Tested before add(), so no byte beyond the signed size reaches take, however far the
        // data would expand.
        if (out.overflowed(produced))
            return damaged(entry, Reason::MoreDataThanDeclared);
        if (produced > 0 && !out.add(outBlock.constData(), produced))
            return kStopped;
    }
    // The deflated stream fills exactly the compressed size the index signs.
    if (left != 0 || stream.avail_in != 0)
        return damaged(entry, Reason::SpanTrailingData);
    return Outcome::success();
}

} // namespace

namespace SpanReader {

bool canRead(const ArchiveIndex::Entry &entry)
{
    return entry.method == kStored || entry.method == kDeflated;
}

Outcome read(const QString &spanPath, const ArchiveIndex::Entry &entry, const Take &take)
{
    QFile span(spanPath);
    if (!span.open(QIODevice::ReadOnly) || span.size() != entry.length)
        return damaged(entry, Reason::SpanIncomplete);
    const qint64 fixed = ArchiveIndex::kLocalHeaderSize;
    const QByteArray head = span.read(fixed + entry.storedName.size());
    Outcome result = ArchiveIndex::checkHead(entry, head);
    if (!result.ok())
        return result;
    // le() checks no bounds, so header fields are read only after checkHead() has accepted the
    // head.
    if (le(head, 6, 2) & kEncryptedFlags)
        return refusedEntry(Reason::Encrypted, shownName(entry));
    // The local header's own extra length, at byte 28, decides where the data starts: with 30
    // fixed bytes, a 9-byte name and 20 extra bytes, at 59.
    const qint64 dataStart = fixed + entry.storedName.size() + qint64(le(head, 28, 2));
    // The data must end within the span: with a length of 1000 and 900 compressed bytes it may
    // start at 100 at the latest. Testing canRead() here also means that whatever is not stored
    // below is deflated.
    if (!canRead(entry) || dataStart > entry.length - qint64(entry.compressedSize) ||
        (entry.method == kStored && entry.compressedSize != entry.size) || !span.seek(dataStart))
        return damaged(entry, Reason::SpanHeadMismatch);
    Checked out(entry, take);
    result = entry.method == kStored ? copyStored(span, qint64(entry.compressedSize), out)
                                     : inflateSpan(span, qint64(entry.compressedSize), entry, out);
    return result.ok() ? out.verdict() : result;
}

bool holdsSpan(const QString &path, const ArchiveIndex::Entry &entry)
{
    // The length is compared first, so a file of another size is turned down without being hashed.
    return QFileInfo(path).size() == entry.length &&
           Blake2bStream::ofFile(path, {}, ArchiveIndex::kEntryHashBytes) == entry.spanHash;
}

} // namespace SpanReader
