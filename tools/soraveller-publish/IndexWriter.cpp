#include "IndexWriter.h"

#include "signing/MinisignSigner.h"
#include "transfer/ServerLayout.h"
#include "transfer/extract/ZipDirectory.h"
#include "transfer/extract/ZipLocals.h"
#include "transfer/extract/ZipReader.h"
#include "transfer/signature/Blake2bStream.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>

namespace {

Outcome unreadable(const QString &path, const QString &why)
{
    return Outcome::failure(ErrorKind::Archive,
                            QStringLiteral("cannot index %1: %2").arg(path, why));
}

// The spans, by place: each entry's local header up to the next one's (or the directory).
// ZipLocals has checked that the entries with their descriptors fill exactly that room.
QList<ArchiveIndex::Entry> spansOf(const ZipDirectory::Facts &facts)
{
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
        entry.mode = int(facts.unixModes.value(found.name, quint32(ArchiveIndex::kNoMode)));
        entries.append(entry);
    }
    return entries;
}

// Each entry's uncompressed bytes hashed as libarchive reads them, which is in place order.
Outcome hashContents(const QString &path, QList<ArchiveIndex::Entry> *entries)
{
    ZipReader reader(path);
    if (!reader.isOpen())
        return unreadable(path, reader.error());
    qsizetype at = 0;
    for (ZipReader::Step step = reader.next(); step != ZipReader::Step::End;
         step = reader.next()) {
        if (step == ZipReader::Step::Failed)
            return unreadable(path, reader.error());
        if (at >= entries->size() || reader.rawName() != (*entries)[at].storedName)
            return unreadable(path, QStringLiteral("its entries are not those of its directory"));
        Blake2bStream hash(ArchiveIndex::kEntryHashBytes);
        if (!reader.readData([&hash](const char *data, qint64 size) {
                hash.add(data, size);
                return true;
            }))
            return unreadable(path, QStringLiteral("the data of %1 cannot be read (%2)")
                                        .arg(QString::fromLatin1((*entries)[at].storedName),
                                             reader.error()));
        (*entries)[at++].contentHash = hash.finish();
    }
    if (at != entries->size())
        return unreadable(path, QStringLiteral("its entries are not those of its directory"));
    return Outcome::success();
}

} // namespace

namespace IndexWriter {

Outcome build(const QString &archivePath, ArchiveIndex *index)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(archivePath, file.errorString());
    const ZipDirectory::Facts facts = ZipDirectory::read(file);
    Outcome step = facts.verdict;
    if (step.ok())
        step = ZipLocals::check(file, facts);
    if (!step.ok())
        return unreadable(archivePath, step.message);
    QList<ArchiveIndex::Entry> entries = spansOf(facts);
    if (!file.seek(0))
        return unreadable(archivePath, file.errorString());
    const auto pass = ArchiveIndex::hashSpans(file, entries);
    if (!pass)
        return unreadable(archivePath, file.errorString());
    for (qsizetype i = 0; i < entries.size(); ++i)
        entries[i].spanHash = pass->spanHashes[i];
    step = hashContents(archivePath, &entries);
    if (!step.ok())
        return step;
    *index = ArchiveIndex(file.size(), pass->archiveHash, std::move(entries));
    return Outcome::success();
}

Outcome publish(const QString &serverFolder, const QString &archiveName,
                const MinisignSigner &signer, qint64 timestamp)
{
    const QDir folder(serverFolder);
    ArchiveIndex index;
    const Outcome built = build(folder.filePath(archiveName), &index);
    if (!built.ok())
        return built;
    const QString name = ServerLayout::indexName(archiveName);
    const QByteArray text = index.toText();
    // Bound to its own name: one archive's index served in another's place does not verify.
    const QByteArray comment =
        "timestamp:" + QByteArray::number(timestamp) + "\tfile:" + name.toLatin1() + "\thashed";
    Outcome step = AtomicFile::write(folder.filePath(name), text);
    if (step.ok())
        step = AtomicFile::write(folder.filePath(ServerLayout::signatureName(name)),
                                 signer.signatureFile(text, comment));
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    return Outcome::success();
}

} // namespace IndexWriter
