// ArchiveIndex's text: what is signed, written and read in one spelling.
#include "formats/ArchiveIndex.h"
#include "formats/IndexFields.h"

#include <QSet>

#include <limits>

namespace {

// The first line of the text, compared whole by parse; it decides which line shapes are accepted
// after it.
constexpr char kVersion1[] = "soraveller-index 1";
constexpr char kVersion2[] = "soraveller-index 2";
// The fields of an entry's line, its name last; a version 2 line gives its header's length too.
constexpr int kEntryFields = 11;
constexpr int kEntryFields2 = 12;
// For numbers with no tighter limit than what a qint64 holds.
constexpr qint64 kAny = std::numeric_limits<qint64>::max();
using IndexFields::decimal;
using IndexFields::hex;

// Reads one entry line, or nothing if any field is malformed or the numbers contradict each other.
// With a 5-byte name, a length of 120 and a compressedSize of 80, a version 2 headerLength must
// lie between 30 + 5 = 35 and 120 - 80 = 40.
std::optional<ArchiveIndex::Entry> entryOf(const QByteArray &line, qint64 archiveSize, bool second)
{
    // A space inside the name would give one field too many, and the count below would refuse the
    // line.
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != (second ? kEntryFields2 : kEntryFields) || fields[0] != "entry")
        return std::nullopt;
    ArchiveIndex::Entry entry;
    const auto offset = decimal(fields[1], archiveSize);
    const auto length = decimal(fields[2], archiveSize);
    const auto method = decimal(fields[3], 0xFFFF);
    const auto compressed = decimal(fields[4], archiveSize);
    // Not limited by the archive's size, since an entry's uncompressed bytes may outnumber the
    // whole archive's.
    const auto size = decimal(fields[5], kAny);
    const auto crc = hex(fields[6], 4);
    const auto bits = IndexFields::mode(fields[7], ArchiveIndex::kNoMode);
    const auto span = hex(fields[8], ArchiveIndex::kEntryHashBytes);
    const auto content = hex(fields[9], ArchiveIndex::kEntryHashBytes);
    // A version 1 line has no such field; the 0 stands for "not given", and dataOffset() then
    // answers -1.
    const auto header = second ? decimal(fields[10], archiveSize) : std::optional<qint64>(0);
    const auto stored = IndexFields::name(fields.last());
    if (!offset || !length || !method || !compressed || !size || !crc || !bits || !span ||
        !content || !header || !stored)
        return std::nullopt;
    entry.offset = *offset;
    entry.length = *length;
    entry.method = quint16(*method);
    entry.compressedSize = quint64(*compressed);
    entry.size = quint64(*size);
    // The hex check above has already accepted this field as four bytes, so the conversion's own
    // success flag is not asked for.
    entry.crc = quint32(fields[6].toUInt(nullptr, 16));
    entry.mode = *bits;
    entry.spanHash = *span;
    entry.contentHash = *content;
    entry.storedName = *stored;
    entry.headerLength = *header;
    // The span holds at least its header and name, and its data.
    if (entry.length < ArchiveIndex::kLocalHeaderSize + entry.storedName.size() ||
        qint64(entry.compressedSize) > entry.length || entry.offset > archiveSize - entry.length)
        return std::nullopt;
    // Its header at least as long as its fixed part and name, and its data after it in the span.
    if (second && (entry.headerLength < ArchiveIndex::kLocalHeaderSize + entry.storedName.size() ||
                   entry.headerLength > entry.length - qint64(entry.compressedSize)))
        return std::nullopt;
    return entry;
}

// Each number is limited before it is narrowed to int, and ChunkCutter::valid then judges the
// three together.
std::optional<ChunkCutter::Parameters> cuttingOf(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4 || fields[0] != "chunking")
        return std::nullopt;
    const auto min = decimal(fields[1], ChunkCutter::kMostMaxSize);
    const auto average = decimal(fields[2], ChunkCutter::kMostMaxSize);
    const auto max = decimal(fields[3], ChunkCutter::kMostMaxSize);
    if (!min || !average || !max)
        return std::nullopt;
    const ChunkCutter::Parameters parameters{int(*min), int(*average), int(*max)};
    return ChunkCutter::valid(parameters) ? std::optional(parameters) : std::nullopt;
}

// The chunk lines from *at that tile the entry: their lengths add up to its size, their
// compressed lengths to its compressed size, each as long as the cutter can make it.
bool chunksOf(const QList<QByteArray> &lines, qsizetype *at, ArchiveIndex::Entry *entry,
              const ChunkCutter::Parameters &cutting)
{
    const qint64 size = qint64(entry->size);
    const qint64 compressedSize = qint64(entry->compressedSize);
    qint64 covered = 0;
    qint64 compressedCovered = 0;
    // Every accepted chunk covers at least one byte, so the loop ends; running out of lines first
    // is a refusal. On success *at is left on the line after the last chunk, where parse goes on.
    while (covered < size) {
        if (*at >= lines.size())
            return false;
        const QList<QByteArray> fields = lines[(*at)++].split(' ');
        if (fields.size() != 4 || fields[0] != "chunk")
            return false;
        const auto length = decimal(fields[1], cutting.maxSize);
        // The limit is what remains of the entry's compressed bytes, so the running total cannot
        // pass compressedSize.
        const auto compressed = decimal(fields[2], compressedSize - compressedCovered);
        const auto hash = hex(fields[3], ArchiveIndex::kEntryHashBytes);
        // With a least size of 2048 and an entry of 5000 bytes, chunks of 3000 and 2000 pass,
        // because the second reaches 5000. A first chunk of 2000 is refused, as bytes would still
        // follow it.
        if (!length || !compressed || !hash || *length < 1 || *length > size - covered)
            return false;
        // Only the last chunk of a file may be shorter than the cutter's least.
        if (*length < cutting.minSize && covered + *length < size)
            return false;
        // Stored data has the same length on both sides. For deflated data, a chunk of 8192 bytes
        // may take at most 8192 + 1024 + 64 = 9280.
        if (entry->method == 0
                ? *compressed != *length
                : *compressed < 1 || *compressed > ArchiveIndex::mostCompressed(*length))
            return false;
        covered += *length;
        compressedCovered += *compressed;
        entry->chunks.append({*length, *compressed, *hash});
    }
    // The loop stops on uncompressed bytes alone, so compressed bytes that no chunk accounts for
    // are caught here.
    return compressedCovered == compressedSize;
}

// A removal needs its path and at least one hash, hence three fields or more. Paths ending in a
// separator are refused, so a removal cannot name a folder's entry.
std::optional<ArchiveIndex::Removal> removalOf(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3 || fields[0] != "remove")
        return std::nullopt;
    ArchiveIndex::Removal removal;
    const auto path = IndexFields::name(fields[1]);
    if (!path || path->endsWith('/') || path->endsWith('\\'))
        return std::nullopt;
    removal.path = *path;
    for (qsizetype i = 2; i < fields.size(); ++i) {
        const auto hash = hex(fields[i], ArchiveIndex::kEntryHashBytes);
        // Ascending and each once: a set of hashes has one spelling.
        if (!hash || (!removal.contentHashes.isEmpty() && *hash <= removal.contentHashes.last()))
            return std::nullopt;
        removal.contentHashes.append(*hash);
    }
    return removal;
}

} // namespace

// Writes the lines in the order parse reads them, and has to change together with it. Nothing is
// validated here: an index whose entries overlap or whose chunks do not tile them is still
// written, but parse refuses it.
QByteArray ArchiveIndex::toText() const
{
    QByteArray text = QByteArray(m_cutting ? kVersion2 : kVersion1) + '\n';
    text += "archive " + QByteArray::number(m_archiveSize) + ' ' + m_archiveHash.toHex() + '\n';
    if (m_cutting)
        text += "chunking " + QByteArray::number(m_cutting->minSize) + ' ' +
                QByteArray::number(m_cutting->averageSize) + ' ' +
                QByteArray::number(m_cutting->maxSize) + '\n';
    text += "entries " + QByteArray::number(m_entries.size()) + '\n';
    for (const Entry &entry : m_entries) {
        // Padded to eight digits because the reader wants exactly four bytes: a crc of 0x1a2b
        // becomes 00001a2b.
        const QByteArray crc = QByteArray::number(entry.crc, 16).rightJustified(8, '0');
        text += "entry " + QByteArray::number(entry.offset) + ' ' +
                QByteArray::number(entry.length) + ' ' + QByteArray::number(entry.method) + ' ' +
                QByteArray::number(entry.compressedSize) + ' ' + QByteArray::number(entry.size) +
                ' ' + crc + ' ' + IndexFields::modeText(entry.mode, kNoMode) + ' ' +
                entry.spanHash.toHex() + ' ' + entry.contentHash.toHex() + ' ' +
                (m_cutting ? QByteArray::number(entry.headerLength) + ' ' : QByteArray()) +
                IndexFields::nameText(entry.storedName) + '\n';
        if (!m_cutting)
            continue;
        // The chunk lines follow their own entry directly. parse looks for them only where
        // isChunked() holds, so chunks held by any other entry would be taken for a malformed next
        // line.
        for (const Chunk &chunk : entry.chunks)
            text += "chunk " + QByteArray::number(chunk.size) + ' ' +
                    QByteArray::number(chunk.compressedSize) + ' ' + chunk.hash.toHex() + '\n';
    }
    for (const Removal &removal : m_cutting ? m_removals : QList<Removal>()) {
        text += "remove " + IndexFields::nameText(removal.path);
        for (const QByteArray &hash : removal.contentHashes)
            text += ' ' + hash.toHex();
        text += '\n';
    }
    return text;
}

// Reads the text in one forward walk, with at as the next unread line, and stops at the first
// fault. *why is written only on refusal, and must point to a string because it is not tested for
// null.
std::optional<ArchiveIndex> ArchiveIndex::parse(const QByteArray &text, QString *why)
{
    const auto no = [why](const QString &reason) {
        *why = reason;
        return std::nullopt;
    };
    if (text.size() > kMaxBytes)
        return no(QStringLiteral("es demasiado grande"));
    if (!text.endsWith('\n'))
        return no(QStringLiteral("no termina en un fin de línea"));
    // Dropping the final newline first keeps split from adding an empty last line, which would
    // upset the count of entries.
    QList<QByteArray> lines = text.chopped(1).split('\n');
    const bool second = !lines.isEmpty() && lines[0] == kVersion2;
    if (lines.size() < 3 || (lines[0] != kVersion1 && !second))
        return no(QStringLiteral("no es un índice de una versión conocida"));
    const QList<QByteArray> archive = lines[1].split(' ');
    const bool shaped = archive.size() == 3 && archive[0] == "archive";
    // A malformed line and an unreadable number both end up as -1 or an empty hash, so one test
    // below covers them.
    const qint64 size = shaped ? decimal(archive[1], kAny).value_or(-1) : -1;
    const QByteArray hash =
        shaped ? hex(archive[2], kArchiveHashBytes).value_or(QByteArray()) : QByteArray();
    if (size < 0 || hash.isEmpty())
        return no(QStringLiteral("su línea del archivo no es válida"));
    qsizetype at = 2;
    std::optional<ChunkCutter::Parameters> cutting;
    // At least three lines are known to exist here, so lines[2] can be read without a further
    // test.
    if (second && !(cutting = cuttingOf(lines[at++])))
        return no(QStringLiteral("su línea de los trozos no es válida"));
    const QList<QByteArray> counted =
        at < lines.size() ? lines[at++].split(' ') : QList<QByteArray>();
    // The count is limited by the lines left, so a huge number is refused before the loop starts.
    // In version 1 it must equal them; in version 2 chunk and removal lines may make up the
    // difference.
    const auto count = counted.size() == 2 && counted[0] == "entries"
                           ? decimal(counted[1], lines.size() - at)
                           : std::nullopt;
    if (!count || (!second && *count != lines.size() - at))
        return no(QStringLiteral("no cuenta sus entradas"));
    QList<Entry> entries;
    QSet<QByteArray> names;
    qint64 end = 0;
    for (qint64 n = 0; n < *count; ++n) {
        // Kept because at moves on past the entry and its chunks; the messages add 1 to count
        // lines from one.
        const qsizetype line = at;
        auto entry = at < lines.size() ? entryOf(lines[at++], size, second) : std::nullopt;
        if (!entry)
            return no(QStringLiteral("su línea %1 no es una entrada válida").arg(line + 1));
        // In the archive's order, and no two claim the same bytes or the same name.
        if (entry->offset < end || names.contains(entry->storedName))
            return no(QStringLiteral("su línea %1 se solapa con otra entrada").arg(line + 1));
        if (cutting && entry->isChunked() && !chunksOf(lines, &at, &*entry, *cutting))
            return no(QStringLiteral("los trozos de la entrada de la línea %1 no la cubren "
                                     "exactamente")
                          .arg(line + 1));
        // The next entry may begin here but not earlier: after one at 0 with length 130, offset
        // 130 passes and 129 is refused. Gaps are allowed.
        end = entry->offset + entry->length;
        names.insert(entry->storedName);
        entries.append(*entry);
    }
    // The count already matched the remaining lines exactly, so no line is left unread in version
    // 1.
    if (!cutting)
        return ArchiveIndex(size, hash, std::move(entries));
    QList<Removal> removals;
    // Whatever remains after the entries has to be a removal; any other line refuses the index.
    for (; at < lines.size(); ++at) {
        const auto removal = removalOf(lines[at]);
        // In the order of their paths, each once, none a path this update writes.
        if (!removal || names.contains(removal->path) ||
            (!removals.isEmpty() && removal->path <= removals.last().path))
            return no(QStringLiteral("su línea %1 no es una retirada válida").arg(at + 1));
        removals.append(*removal);
    }
    return ArchiveIndex(size, hash, std::move(entries), *cutting, std::move(removals));
}
