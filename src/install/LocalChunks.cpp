#include "install/LocalChunks.h"

#include <QFile>
#include <QFileInfo>

namespace LocalChunks {

QHash<QByteArray, Place> of(const QString &path, const ChunkCutter::Parameters &cutting)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto pieces = ChunkCutter::cut(file, cutting);
    if (!pieces)
        return {};
    QHash<QByteArray, Place> places;
    places.reserve(pieces->size());
    for (const ChunkCutter::Piece &piece : *pieces) {
        if (!places.contains(piece.hash))
            places.insert(piece.hash, {piece.offset, piece.size});
    }
    return places;
}

} // namespace LocalChunks
