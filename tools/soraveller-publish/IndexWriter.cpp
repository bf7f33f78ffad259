/*
 * Builds an archive's signed index and writes it into the server folder. buildAt takes the
 * entries' spans from the ZIP directory, hashes those spans in a pass over the file, then has
 * ZipReader unpack the entries for their content hashes; the results are joined by position, so
 * each must follow the entries' place in the file. addChunks, where it is used, belongs between
 * build and write, because write signs the exact text it puts on disk. The archive itself is only
 * read here.
 */
#include "IndexWriter.h"

#include "Interruption.h"
#include "ServedModes.h"
#include "formats/Blake2bStream.h"
#include "formats/ZipDirectory.h"
#include "formats/ZipLocals.h"
#include "formats/ZipReader.h"
#include "signing/MinisignSigner.h"
#include "source/ServerLayout.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>

namespace {

// Reads two bytes little-endian, as ZIP stores its numbers: 0x34 then 0x12 give 0x1234. The casts
// to uchar keep a byte of 0x80 or more from being extended as a negative char. bytes must reach at
// least to at + 1.
quint16 le16(const QByteArray &bytes, int at)
{
    return quint16(uchar(bytes[at]) | (uchar(bytes[at + 1]) << 8));
}

Outcome unreadable(const QString &path, const QString &why)
{
    return Outcome::failure(ErrorKind::Archive,
                            QStringLiteral("cannot index %1: %2").arg(path, why));
}

// The spans, by place: each entry's local header up to the next one's (or the directory).
// ZipLocals has checked that the entries with their descriptors fill exactly that room.
QList<ArchiveIndex::Entry> spansOf(const ZipDirectory::Facts &facts)
{
    // With prefix 100, local offsets 0 and 500 and directoryStart 1000, the spans are 500 bytes at
    // 100 and 400 bytes at 600. directoryStart gets no prefix added: it already is a place in the
    // file.
    const QList<const ZipDirectory::Entry *> byPlace = ZipDirectory::byPlace(facts);
    QList<ArchiveIndex::Entry> entries;
    for (qsizetype i = 0; i < byPlace.size(); ++i) {
        const ZipDirectory::Entry &found = *byPlace[i];
        ArchiveIndex::Entry entry;
        entry.storedName = found.name;
        entry.offset = facts.prefix + qint64(found.localOffset);
        const qint64 next = i + 1 < byPlace.size()
                                ? facts.prefix + qint64(byPlace[i + 1]->localOffset)
                                : facts.directoryStart;
        entry.length = next - entry.offset;
        entry.method = found.method;
        entry.compressedSize = found.compressedSize;
        entry.size = found.size;
        entry.crc = found.crc;
        // A name with no Unix mode on record gets kNoMode.
        entry.mode = int(facts.unixModes.value(found.name, quint32(ArchiveIndex::kNoMode)));
        entries.append(entry);
    }
    return entries;
}

// Each entry's uncompressed bytes hashed as libarchive reads them, which is in place order.
Outcome hashContents(const QString &path, const QString &shown, QList<ArchiveIndex::Entry> *entries)
{
    ZipReader reader(path);
    if (!reader.isOpen())
        return unreadable(shown, reader.error());
    // Counts the entries matched so far, and so is the place in entries where the next hash goes.
    // It moves on only once an entry's data has been read whole.
    qsizetype at = 0;
    for (ZipReader::Step step = reader.next(); step != ZipReader::Step::End; step = reader.next()) {
        if (step == ZipReader::Step::Failed)
            return unreadable(shown, reader.error());
        // The bound is tested first, since a reader that yields more entries than the directory
        // would index past the end. Names are compared raw, so no decoding can make two different
        // ones look alike.
        if (at >= entries->size() || reader.rawName() != (*entries)[at].storedName)
            return unreadable(shown, QStringLiteral("its entries are not those of its directory"));
        Blake2bStream hash(ArchiveIndex::kEntryHashBytes);
        if (!reader.readData([&hash](const char *data, qint64 size) {
                hash.add(data, size);
                return true;
            }))
            return unreadable(
                shown, QStringLiteral("the data of %1 cannot be read (%2)")
                           .arg(QString::fromLatin1((*entries)[at].storedName), reader.error()));
        (*entries)[at++].contentHash = hash.finish();
    }
    // The opposite case: with three entries in the directory and two read, at stops at 2 and the
    // third would go without a content hash.
    if (at != entries->size())
        return unreadable(shown, QStringLiteral("its entries are not those of its directory"));
    return Outcome::success();
}

// The index of the archive at archivePath; its messages name the archive as shown.
Outcome buildAt(const QString &archivePath, const QString &shown, ArchiveIndex *index)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(shown, file.errorString());
    const ZipDirectory::Facts facts = ZipDirectory::read(file);
    Outcome step = facts.verdict;
    // The local headers are checked only against a directory that was itself accepted; spansOf
    // below relies on both verdicts.
    if (step.ok())
        step = ZipLocals::check(file, facts);
    if (!step.ok())
        return unreadable(shown, step.message);
    QList<ArchiveIndex::Entry> entries = spansOf(facts);
    // The readings above may have left the file at any position, and hashSpans has to start at
    // byte 0 because it also yields the hash of the whole archive.
    if (!file.seek(0))
        return unreadable(shown, file.errorString());
    const auto pass = ArchiveIndex::hashSpans(file, entries);
    if (!pass)
        return unreadable(shown, file.errorString());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        entries[i].spanHash = pass->spanHashes[i];
        // Where the data begins: what a player fetching a chunk alone must know.
        const QByteArray &head = pass->heads[i];
        // Bytes 26 and 28 of a ZIP local header hold the lengths of the name and the extra field
        // that follow its 30 fixed bytes: a 12-byte name and 28 extra bytes put the data 70 bytes
        // into the span.
        entries[i].headerLength =
            ArchiveIndex::kLocalHeaderSize + le16(head, 26) + le16(head, 28);
    }
    // The caller's index is assigned only after this last step, so a refusal leaves it as it was.
    step = hashContents(archivePath, shown, &entries);
    if (!step.ok())
        return step;
    *index = ArchiveIndex(file.size(), pass->archiveHash, std::move(entries));
    return Outcome::success();
}

// A file of the index through AtomicFile's temporary, which an interruption takes away.
Outcome writeHeld(const QDir &folder, const QString &name, const QByteArray &bytes)
{
    // Declared before the write so that it outlives it: the temporary is registered before it
    // exists.
    const Interruption::Held held(folder.filePath(AtomicFile::temporaryName(name)));
    return AtomicFile::write(folder.filePath(name), bytes, ServedModes::forFolder(folder.path()));
}

} // namespace

namespace IndexWriter {

Outcome build(const QString &archivePath, ArchiveIndex *index, const QString &shownAs)
{
    return buildAt(archivePath, shownAs.isEmpty() ? archivePath : shownAs, index);
}

Outcome addChunks(ArchiveIndex *index, const ChunkedArchive::Result &chunked,
                  const QString &shownAs)
{
    // These parameters must be the ones the chunks were cut with; Publisher's stageInChunks passes
    // the same defaults to ChunkedArchive::make.
    const ArchiveIndex chunkedIndex =
        ChunkedArchive::withChunks(*index, chunked, ChunkCutter::Parameters());
    // A trial reading: the parsed index is thrown away, and *index changes only when the text
    // could be read back.
    QString why;
    if (!ArchiveIndex::parse(chunkedIndex.toText(), &why))
        return unreadable(shownAs,
                          QStringLiteral("its index in chunks would not be read (%1)").arg(why));
    *index = chunkedIndex;
    return Outcome::success();
}

Outcome publish(const QString &serverFolder, const QString &archiveName,
                const MinisignSigner &signer, qint64 timestamp)
{
    ArchiveIndex index;
    const Outcome built = build(QDir(serverFolder).filePath(archiveName), &index);
    return built.ok() ? write(serverFolder, archiveName, index, signer, timestamp) : built;
}

Outcome write(const QString &serverFolder, const QString &archiveName, const ArchiveIndex &index,
              const MinisignSigner &signer, qint64 timestamp)
{
    // Made once and handed on to sign, so that the signature covers the very bytes written.
    const QByteArray text = index.toText();
    const Outcome step = writeHeld(QDir(serverFolder), ServerLayout::indexName(archiveName), text);
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    return sign(serverFolder, archiveName, text, signer, timestamp);
}

Outcome sign(const QString &serverFolder, const QString &archiveName, const QByteArray &text,
             const MinisignSigner &signer, qint64 timestamp)
{
    const QString name = ServerLayout::indexName(archiveName);
    // Bound to its own name: one archive's index served in another's place does not verify.
    const QByteArray comment =
        "timestamp:" + QByteArray::number(timestamp) + "\tfile:" + name.toLatin1() + "\thashed";
    const Outcome step = writeHeld(QDir(serverFolder), ServerLayout::signatureName(name),
                                   signer.signatureFile(text, comment));
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    return Outcome::success();
}

} // namespace IndexWriter
