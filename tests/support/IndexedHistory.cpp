/*
 * Builds a series of update archives and puts them on the rig's loopback server, each with an
 * index and a signature for both. The publish overload without a history makes the archives from
 * filesOf and hands them to the other, which writes each to the work folder, indexes it, signs and
 * serves it, and records the spans that the newest writer of each name takes. Any failure to
 * write, cut or index ends the process through qFatal.
 */
#include "IndexedHistory.h"

#include "ChunkedArchive.h"
#include "IndexWriter.h"
#include "PseudoRandom.h"
#include "UpdateRig.h"
#include "ZipFixture.h"
#include "formats/ArchiveIndex.h"
#include "source/ServerLayout.h"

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
    // The file is opened only once the writer has succeeded, since && stops at the first failure;
    // a failure gives an empty archive.
    return ZipFixture::writeDeflated(path, IndexedHistory::filesOf(i)) &&
                   file.open(QIODevice::ReadOnly)
               ? file.readAll()
               : QByteArray();
}

void serveSigned(UpdateRig &rig, const QString &name, const LoopbackHttpServer::Response &response,
                 QHash<QByteArray, QByteArray> *kept = nullptr)
{
    // The signature covers only the body, and is served as a plain response of its own, so
    // misbehaviour set in the response's other fields touches the file and not its signature.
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

// The archive at path as a publisher of chunks publishes it (each deflated entry deflated again
// so that every chunk inflates alone), and its index with the chunks.
QByteArray publishedInChunks(const QString &path, ArchiveIndex *index)
{
    const QString target = path + QStringLiteral(".chunked");
    ChunkedArchive::Result chunked;
    if (!ChunkedArchive::make(path, target, ChunkCutter::Parameters(), {}, &chunked).ok())
        qFatal("cannot cut %s", qPrintable(path));
    // The index must describe the bytes that are served, so both come from the same file: the
    // rewritten copy if there is one, else the original.
    const QString published = chunked.rewritten ? target : path;
    QFile file(published);
    if (!IndexWriter::build(published, index).ok() ||
        !IndexWriter::addChunks(index, chunked, published).ok() ||
        !file.open(QIODevice::ReadOnly))
        qFatal("cannot index %s", qPrintable(published));
    return file.readAll();
}

} // namespace

void IndexedHistory::hideIndices(UpdateRig &rig) const
{
    // Counts on archives, so it does nothing before publish; served keeps its copies of what is
    // taken down here.
    for (int i = 0; i < archives.size(); ++i) {
        const QString index = ServerLayout::indexName(UpdateRig::archiveName(i));
        rig.server.remove(UpdateRig::serverPath(index));
        rig.server.remove(UpdateRig::serverPath(ServerLayout::signatureName(index)));
    }
}

QList<QPair<QByteArray, QByteArray>> IndexedHistory::filesOf(int i)
{
    // The pack and the notes keep their names from update to update, while each map name is new.
    // The seed i + 1 gives each update different pack bytes.
    return {{"data/pack.dat", pseudoRandom(200 * 1024, char(i + 1))},
            {"maps/map" + QByteArray::number(i) + ".dat",
             QByteArray("map ").repeated(1000) + QByteArray::number(i)},
            {"notes.txt", "patch " + QByteArray::number(i)}};
}

QHash<QString, QByteArray> IndexedHistory::finalFiles(int count)
{
    QHash<QString, QByteArray> files;
    // Ascending order matters, as a later insert replaces an earlier one: for a count of 2 the
    // result is four files, with both maps but the pack and notes of update 1.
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
        const QString path = work.filePath(QStringLiteral("a%1.zip").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size())
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        ArchiveIndex index;
        if (chunks) {
            // Cutting may change the archive's bytes, so the stored copy and the body are both
            // replaced before anything is signed.
            archives[i] = publishedInChunks(path, &index);
            response.body = archives[i];
            // Rebuilt with the same entries and cutting, plus the removals. Dereferencing
            // cutting() relies on the chunks added just before.
            if (removals.contains(i))
                index = ArchiveIndex(index.archiveSize(), index.archiveHash(), index.entries(),
                                     *index.cutting(), removals.value(i));
        } else if (!IndexWriter::build(path, &index).ok()) {
            qFatal("cannot index %s", qPrintable(path));
        }
        serveSigned(rig, UpdateRig::archiveName(i), response);
        LoopbackHttpServer::Response text;
        text.body = index.toText();
        serveSigned(rig, ServerLayout::indexName(UpdateRig::archiveName(i)), text, &served);
        // Updates run oldest first, so the last one to hold a name sets its span.
        for (const ArchiveIndex::Entry &entry : index.entries())
            newestSpan.insert(entry.storedName, entry.length);
    }
    // Summed after the loop, so that spans replaced by a later update are not counted.
    newestSpanBytes = 0;
    for (const qint64 length : std::as_const(newestSpan))
        newestSpanBytes += length;
    rig.serveCount(QByteArray::number(archives.size()));
    rig.writeCounter("0");
    rig.server.clearLog();
}
