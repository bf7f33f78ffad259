#include "formats/ArchiveIndex.h"

#include "formats/Blake2bStream.h"
#include "formats/Refusal.h"
#include "formats/ZipDirectory.h"

#include <QFile>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

constexpr char kVersionLine[] = "soraveller-index 1";
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qint64 kBlock = 1 << 20;
using ZipDirectory::le;
// The fields of an entry's line, its name last.
constexpr int kEntryFields = 11;
// The bytes of a name that stand for themselves; every other byte is written %XX.
const QByteArray kNameKeeps = QByteArrayLiteral("/");

Outcome refused(Reason reason, const QStringList &details = {})
{
    return Refusal::because(ErrorKind::Signature, reason, details);
}

// Each reader below accepts only the spelling toText() writes.
std::optional<qint64> decimal(const QByteArray &field, qint64 most)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    if (!ok || value < 0 || value > most || QByteArray::number(value) != field)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> hex(const QByteArray &field, int bytes)
{
    if (field.size() != 2 * bytes)
        return std::nullopt;
    for (const char c : field) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return QByteArray::fromHex(field);
}

std::optional<int> mode(const QByteArray &field)
{
    if (field == "-")
        return ArchiveIndex::kNoMode;
    bool ok = false;
    const int value = field.toInt(&ok, 8);
    if (!ok || value < 0 || value > 07777 || QByteArray::number(value, 8) != field)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> name(const QByteArray &field)
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(field);
    if (decoded.isEmpty() || decoded.toPercentEncoding(kNameKeeps) != field)
        return std::nullopt;
    return decoded;
}

std::optional<ArchiveIndex::Entry> entryOf(const QByteArray &line, qint64 archiveSize)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != kEntryFields || fields[0] != "entry")
        return std::nullopt;
    ArchiveIndex::Entry entry;
    const auto offset = decimal(fields[1], archiveSize);
    const auto length = decimal(fields[2], archiveSize);
    const auto method = decimal(fields[3], 0xFFFF);
    const auto compressed = decimal(fields[4], archiveSize);
    const auto size = decimal(fields[5], std::numeric_limits<qint64>::max());
    const auto crc = hex(fields[6], 4);
    const auto bits = mode(fields[7]);
    const auto span = hex(fields[8], ArchiveIndex::kEntryHashBytes);
    const auto content = hex(fields[9], ArchiveIndex::kEntryHashBytes);
    const auto stored = name(fields[10]);
    if (!offset || !length || !method || !compressed || !size || !crc || !bits || !span ||
        !content || !stored)
        return std::nullopt;
    entry.offset = *offset;
    entry.length = *length;
    entry.method = quint16(*method);
    entry.compressedSize = quint64(*compressed);
    entry.size = quint64(*size);
    entry.crc = quint32(fields[6].toUInt(nullptr, 16));
    entry.mode = *bits;
    entry.spanHash = *span;
    entry.contentHash = *content;
    entry.storedName = *stored;
    // The span holds at least its header and name, and its data.
    if (entry.length < ArchiveIndex::kLocalHeaderSize + entry.storedName.size() ||
        qint64(entry.compressedSize) > entry.length || entry.offset > archiveSize - entry.length)
        return std::nullopt;
    return entry;
}

} // namespace

bool ArchiveIndex::Entry::operator==(const Entry &other) const
{
    return storedName == other.storedName && offset == other.offset && length == other.length &&
           method == other.method && compressedSize == other.compressedSize &&
           size == other.size && crc == other.crc && mode == other.mode &&
           spanHash == other.spanHash && contentHash == other.contentHash;
}

ArchiveIndex::ArchiveIndex(qint64 archiveSize, QByteArray archiveHash, QList<Entry> entries)
    : m_archiveSize(archiveSize), m_archiveHash(std::move(archiveHash)),
      m_entries(std::move(entries))
{
}

QByteArray ArchiveIndex::entryHash(const QByteArray &bytes)
{
    Blake2bStream hash(kEntryHashBytes);
    hash.add(bytes.constData(), bytes.size());
    return hash.finish();
}

QByteArray ArchiveIndex::toText() const
{
    QByteArray text = QByteArray(kVersionLine) + '\n';
    text += "archive " + QByteArray::number(m_archiveSize) + ' ' + m_archiveHash.toHex() + '\n';
    text += "entries " + QByteArray::number(m_entries.size()) + '\n';
    for (const Entry &entry : m_entries) {
        const QByteArray crc = QByteArray::number(entry.crc, 16).rightJustified(8, '0');
        const QByteArray bits =
            entry.mode == kNoMode ? QByteArray("-") : QByteArray::number(entry.mode, 8);
        text += "entry " + QByteArray::number(entry.offset) + ' ' +
                QByteArray::number(entry.length) + ' ' + QByteArray::number(entry.method) + ' ' +
                QByteArray::number(entry.compressedSize) + ' ' + QByteArray::number(entry.size) +
                ' ' + crc + ' ' + bits + ' ' + entry.spanHash.toHex() + ' ' +
                entry.contentHash.toHex() + ' ' + entry.storedName.toPercentEncoding(kNameKeeps) +
                '\n';
    }
    return text;
}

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
    QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.size() < 3 || lines[0] != kVersionLine)
        return no(QStringLiteral("no es un índice de una versión conocida"));
    const QList<QByteArray> archive = lines[1].split(' ');
    const bool shaped = archive.size() == 3 && archive[0] == "archive";
    const qint64 size = shaped ? decimal(archive[1], std::numeric_limits<qint64>::max()).value_or(-1)
                               : -1;
    const QByteArray hash = shaped ? hex(archive[2], kArchiveHashBytes).value_or(QByteArray())
                                   : QByteArray();
    if (size < 0 || hash.isEmpty())
        return no(QStringLiteral("su línea del archivo no es válida"));
    const QList<QByteArray> counted = lines[2].split(' ');
    const auto count = counted.size() == 2 && counted[0] == "entries"
                           ? decimal(counted[1], lines.size() - 3)
                           : std::nullopt;
    if (!count || *count != lines.size() - 3)
        return no(QStringLiteral("no cuenta sus entradas"));
    QList<Entry> entries;
    QSet<QByteArray> names;
    qint64 end = 0;
    for (qsizetype i = 3; i < lines.size(); ++i) {
        const auto entry = entryOf(lines[i], size);
        if (!entry)
            return no(QStringLiteral("su línea %1 no es una entrada válida").arg(i + 1));
        // In the archive's order, and no two claim the same bytes or the same name.
        if (entry->offset < end || names.contains(entry->storedName))
            return no(QStringLiteral("su línea %1 se solapa con otra entrada").arg(i + 1));
        end = entry->offset + entry->length;
        names.insert(entry->storedName);
        entries.append(*entry);
    }
    return ArchiveIndex(size, hash, std::move(entries));
}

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
            const qint64 got = archive.read(block.data(), std::min(kBlock, until - at));
            if (got <= 0)
                return false;
            whole.add(block.constData(), got);
            if (span)
                span->add(block.constData(), got);
            if (head && head->size() < headBytes)
                head->append(block.constData(), std::min(got, headBytes - head->size()));
            at += got;
        }
        return true;
    };
    for (const Entry &entry : entries) {
        Blake2bStream span(kEntryHashBytes);
        QByteArray head;
        if (entry.offset < at || !readTo(entry.offset, nullptr, nullptr, 0) ||
            !readTo(entry.offset + entry.length, &span, &head,
                    ArchiveIndex::kLocalHeaderSize + entry.storedName.size()))
            return std::nullopt;
        pass.spanHashes.append(span.finish());
        pass.heads.append(head);
    }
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
    if (file.size() != m_archiveSize)
        return refused(Reason::IndexSizeDiffers,
                       {QString::number(m_archiveSize), QString::number(file.size())});
    const auto pass = hashSpans(file, m_entries);
    if (!pass)
        return Outcome::failure(ErrorKind::Disk, path + QStringLiteral(": no se pudo leer"));
    if (pass->archiveHash != m_archiveHash)
        return refused(Reason::IndexOtherBytes);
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
