/*
 * Checks an archive, or one entry's span of it, against what the index says. entryHash and
 * checkHead are the two basic tests: the first hashes bytes, the second compares a local header
 * with its entry. checkSpan runs both on a span already in memory, while checkArchive takes the
 * hashes and heads that hashSpans gathers in one pass and then compares them entry by entry. A
 * mismatch is reported as a Signature error, and a file that cannot be opened or read as a Disk
 * error.
 */
#include "formats/ArchiveIndex.h"

#include "formats/Blake2bStream.h"
#include "formats/Refusal.h"
#include "formats/ZipDirectory.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>

namespace {

constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qint64 kBlock = 1 << 20;
using ZipDirectory::le;

Outcome refused(Reason reason, const QStringList &details = {})
{
    return Refusal::because(ErrorKind::Signature, reason, details);
}

} // namespace

bool ArchiveIndex::Entry::operator==(const Entry &other) const
{
    return storedName == other.storedName && offset == other.offset && length == other.length &&
           method == other.method && compressedSize == other.compressedSize && size == other.size &&
           crc == other.crc && mode == other.mode && spanHash == other.spanHash &&
           contentHash == other.contentHash && chunks == other.chunks &&
           headerLength == other.headerLength;
}

ArchiveIndex::ArchiveIndex(qint64 archiveSize, QByteArray archiveHash, QList<Entry> entries)
    : m_archiveSize(archiveSize), m_archiveHash(std::move(archiveHash)),
      m_entries(std::move(entries))
{
}

// Giving m_cutting a value is what makes this a version 2 index: toText chooses its layout by it.
ArchiveIndex::ArchiveIndex(qint64 archiveSize, QByteArray archiveHash, QList<Entry> entries,
                           ChunkCutter::Parameters cutting, QList<Removal> removals)
    : m_archiveSize(archiveSize), m_archiveHash(std::move(archiveHash)),
      m_entries(std::move(entries)), m_cutting(cutting), m_removals(std::move(removals))
{
}

QByteArray ArchiveIndex::entryHash(const QByteArray &bytes)
{
    Blake2bStream hash(kEntryHashBytes);
    hash.add(bytes.constData(), bytes.size());
    return hash.finish();
}

// The length test comes first because the fields below are read at fixed offsets. With a 5-byte
// name, head must hold at least 30 + 5 = 35 bytes; longer heads are accepted and the rest is
// ignored.
Outcome ArchiveIndex::checkHead(const Entry &entry, const QByteArray &head)
{
    const qint64 nameEnd = ArchiveIndex::kLocalHeaderSize + entry.storedName.size();
    if (head.size() < nameEnd || le(head, 0, 4) != kLocalSignature)
        return refused(Reason::IndexStartsElsewhere, {QString::fromLatin1(entry.storedName)});
    if (le(head, 8, 2) != entry.method || qint64(le(head, 26, 2)) != entry.storedName.size() ||
        head.mid(ArchiveIndex::kLocalHeaderSize, entry.storedName.size()) != entry.storedName)
        return refused(Reason::IndexHeadDiffers, {QString::fromLatin1(entry.storedName)});
    return Outcome::success();
}

Outcome ArchiveIndex::checkSpan(const Entry &entry, const QByteArray &span)
{
    if (span.size() != entry.length || entryHash(span) != entry.spanHash)
        return refused(Reason::IndexSpanDiffers, {QString::fromLatin1(entry.storedName)});
    return checkHead(entry, span.left(ArchiveIndex::kLocalHeaderSize + entry.storedName.size()));
}

// Reads from the device's current position without seeking, so the caller hands it over at the
// archive's first byte. Entries must be in order of offset without overlap, otherwise there is no
// result. With spans at 0 to 129 and 150 to 299, bytes 130 to 149 go into the whole hash only.
std::optional<ArchiveIndex::Pass> ArchiveIndex::hashSpans(QIODevice &archive,
                                                          const QList<Entry> &entries)
{
    Pass pass;
    Blake2bStream whole;
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 at = 0;
    // Reads up to the offset until, into the whole's hash and, when given, a span's.
    const auto readTo = [&](qint64 until, Blake2bStream *span, QByteArray *head,
                            qint64 headBytes) {
        while (at < until) {
            // Never asks for bytes past until, so a block cannot mix one span's bytes with what
            // follows it.
            const qint64 got = archive.read(block.data(), std::min(kBlock, until - at));
            if (got <= 0)
                return false;
            whole.add(block.constData(), got);
            if (span)
                span->add(block.constData(), got);
            // The head may arrive over several reads; it grows until it has headBytes and no
            // further.
            if (head && head->size() < headBytes)
                head->append(block.constData(), std::min(got, headBytes - head->size()));
            at += got;
        }
        return true;
    };
    for (const Entry &entry : entries) {
        Blake2bStream span(kEntryHashBytes);
        QByteArray head;
        // The gap before the span is read first, then the span itself; the order of these
        // conditions is the order of the reads.
        if (entry.offset < at || !readTo(entry.offset, nullptr, nullptr, 0) ||
            !readTo(entry.offset + entry.length, &span, &head,
                    ArchiveIndex::kLocalHeaderSize + entry.storedName.size()))
            return std::nullopt;
        pass.spanHashes.append(span.finish());
        pass.heads.append(head);
    }
    // What follows the last span still counts towards the whole archive's hash.
    for (;;) {
        const qint64 got = archive.read(block.data(), kBlock);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        whole.add(block.constData(), got);
    }
    pass.archiveHash = whole.finish();
    if (pass.archiveHash.isEmpty())
        return std::nullopt;
    return pass;
}

Outcome ArchiveIndex::checkArchive(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::failure(ErrorKind::Disk, path + QStringLiteral(": ") + file.errorString());
    // A wrong size is refused before the costly pass over the file.
    if (file.size() != m_archiveSize)
        return refused(Reason::IndexSizeDiffers,
                       {QString::number(m_archiveSize), QString::number(file.size())});
    const auto pass = hashSpans(file, m_entries);
    if (!pass)
        return Outcome::failure(ErrorKind::Disk, path + QStringLiteral(": no se pudo leer"));
    if (pass->archiveHash != m_archiveHash)
        return refused(Reason::IndexOtherBytes);
    // hashSpans appends one hash and one head per entry, so i addresses the same entry in all
    // three lists.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (pass->spanHashes[i] != entry.spanHash)
            return refused(Reason::IndexSpanDiffers, {QString::fromLatin1(entry.storedName)});
        const Outcome head = checkHead(entry, pass->heads[i]);
        if (!head.ok())
            return head;
    }
    return Outcome::success();
}
