#include "IndexedHistory.h"

#include "IndexWriter.h"
#include "PseudoRandom.h"
#include "UpdateRig.h"
#include "ZipFixture.h"
#include "formats/ArchiveIndex.h"
#include "source/ServerLayout.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

namespace {

QByteArray archiveOf(int i, const QString &work)
{
    const QString path = QDir(work).filePath(QStringLiteral("u%1.zip").arg(i));
    if (i % 2 == 0) {
        QList<ZipFixture::Entry> entries;
        for (const auto &[name, data] : IndexedHistory::filesOf(i))
            entries.append(ZipFixture::file(name, data));
        return ZipFixture::build(entries);
    }
    QFile file(path);
    return ZipFixture::writeDeflated(path, IndexedHistory::filesOf(i)) &&
                   file.open(QIODevice::ReadOnly)
               ? file.readAll()
               : QByteArray();
}

void serveSigned(UpdateRig &rig, const QString &name, const LoopbackHttpServer::Response &response,
                 QHash<QByteArray, QByteArray> *kept = nullptr)
{
    const QByteArray signature =
        rig.publisher.sign(response.body, SigningFixture::trustedCommentFor(name.toLatin1()));
    const QByteArray path = UpdateRig::serverPath(name);
    const QByteArray signaturePath = UpdateRig::serverPath(ServerLayout::signatureName(name));
    rig.server.serve(path, response);
    rig.server.serve(signaturePath, signature);
    if (kept) {
        kept->insert(path, response.body);
        kept->insert(signaturePath, signature);
    }
}

// The index cut in chunks as a publisher of chunks cuts it: each stored file's data cut with the
// default parameters, each entry's header length read from its local header.
ArchiveIndex chunked(const ArchiveIndex &index, const QByteArray &archive)
{
    const ChunkCutter::Parameters cutting;
    QList<ArchiveIndex::Entry> entries = index.entries();
    for (ArchiveIndex::Entry &entry : entries) {
        const QByteArray head = archive.mid(entry.offset, ArchiveIndex::kLocalHeaderSize);
        const auto le16 = [&head](int at) { return uchar(head[at]) | (uchar(head[at + 1]) << 8); };
        entry.headerLength = ArchiveIndex::kLocalHeaderSize + le16(26) + le16(28);
        if (entry.isFolder() || entry.method != 0 || entry.size == 0)
            continue;
        QBuffer data;
        data.setData(archive.mid(entry.dataOffset(), qint64(entry.size)));
        data.open(QIODevice::ReadOnly);
        const QList<ChunkCutter::Piece> pieces = ChunkCutter::cut(data, cutting).value();
        for (const ChunkCutter::Piece &piece : pieces)
            entry.chunks.append({piece.size, piece.size, piece.hash});
    }
    return ArchiveIndex(index.archiveSize(), index.archiveHash(), entries, cutting);
}

} // namespace

void IndexedHistory::hideIndices(UpdateRig &rig) const
{
    for (int i = 0; i < archives.size(); ++i) {
        const QString index = ServerLayout::indexName(UpdateRig::archiveName(i));
        rig.server.remove(UpdateRig::serverPath(index));
        rig.server.remove(UpdateRig::serverPath(ServerLayout::signatureName(index)));
    }
}

QList<QPair<QByteArray, QByteArray>> IndexedHistory::filesOf(int i)
{
    return {{"data/pack.dat", pseudoRandom(200 * 1024, char(i + 1))},
            {"maps/map" + QByteArray::number(i) + ".dat",
             QByteArray("map ").repeated(1000) + QByteArray::number(i)},
            {"notes.txt", "patch " + QByteArray::number(i)}};
}

QHash<QString, QByteArray> IndexedHistory::finalFiles(int count)
{
    QHash<QString, QByteArray> files;
    for (int i = 0; i < count; ++i)
        for (const auto &[name, data] : filesOf(i))
            files.insert(QString::fromLatin1(name), data);
    return files;
}

void IndexedHistory::publish(UpdateRig &rig, LoopbackHttpServer::Response response)
{
    QList<QByteArray> made;
    for (int i = 0; i < kUpdates; ++i)
        made.append(archiveOf(i, work.path()));
    publish(rig, made, std::move(response));
}

void IndexedHistory::publish(UpdateRig &rig, const QList<QByteArray> &history,
                             LoopbackHttpServer::Response response)
{
    archives = history;
    newestSpan.clear();
    for (int i = 0; i < archives.size(); ++i) {
        response.body = archives[i];
        serveSigned(rig, UpdateRig::archiveName(i), response);
        const QString path = work.filePath(QStringLiteral("a%1.zip").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size())
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        ArchiveIndex index;
        if (!IndexWriter::build(path, &index).ok())
            qFatal("cannot index %s", qPrintable(path));
        if (chunks)
            index = chunked(index, response.body);
        LoopbackHttpServer::Response text;
        text.body = index.toText();
        serveSigned(rig, ServerLayout::indexName(UpdateRig::archiveName(i)), text, &served);
        for (const ArchiveIndex::Entry &entry : index.entries())
            newestSpan.insert(entry.storedName, entry.length);
    }
    newestSpanBytes = 0;
    for (const qint64 length : std::as_const(newestSpan))
        newestSpanBytes += length;
    rig.serveCount(QByteArray::number(archives.size()));
    rig.writeCounter("0");
    rig.server.clearLog();
}
