#include "update/SpanFetcher.h"

#include "formats/SpanReader.h"
#include "install/KeptSpans.h"
#include "net/DownloadObserver.h"
#include "source/ServerLayout.h"
#include "source/UpdateSource.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

// One update's pieces cut into runs of adjacent spans: one request each.
QList<QList<RangeFetch::Piece>> runsOf(const QList<RangeFetch::Piece> &pieces)
{
    QList<QList<RangeFetch::Piece>> runs;
    for (const RangeFetch::Piece &piece : pieces) {
        if (runs.isEmpty() ||
            runs.last().last().offset + runs.last().last().length != piece.offset)
            runs.append(QList<RangeFetch::Piece>());
        runs.last().append(piece);
    }
    return runs;
}

} // namespace

SpanFetcher::SpanFetcher(UpdateSource &source, QString root)
    : m_source(source), m_root(std::move(root))
{
}

bool SpanFetcher::prepare(const QList<FinalState::Piece> &pieces,
                          QList<SpanInstall::Piece> *install)
{
    if (!KeptSpans::make(m_root))
        return false;
    QSet<QString> wanted;
    const QDir folder(KeptSpans::folder(m_root));
    for (const FinalState::Piece &piece : pieces) {
        if (piece.entry.isFolder()) {
            install->append({piece.entry, QString(), piece.placeAs});
            continue;
        }
        const QString name = KeptSpans::nameOf(qint64(piece.update), piece.entry.offset);
        wanted.insert(name);
        install->append({piece.entry, folder.filePath(name), piece.placeAs});
    }
    KeptSpans::keepOnly(m_root, wanted);
    for (qsizetype i = 0; i < install->size(); ++i) {
        const SpanInstall::Piece &piece = (*install)[i];
        if (piece.spanPath.isEmpty())
            continue;
        if (SpanReader::holdsSpan(piece.spanPath, piece.entry)) {
            m_keptBytes += piece.entry.length;
            continue;
        }
        QFile::remove(piece.spanPath);
        m_toFetch[pieces[i].update].append(
            {piece.entry.offset, piece.entry.length, piece.spanPath, piece.entry.spanHash});
        m_fetchBytes += piece.entry.length;
    }
    return true;
}

SpanFetcher::Result SpanFetcher::fetch(DownloadObserver &progress,
                                       const std::function<void(double)> &announce)
{
    qint64 received = 0;
    progress.bodyStarted(0, double(m_fetchBytes));
    for (auto it = m_toFetch.cbegin(); it != m_toFetch.cend(); ++it) {
        const double update = it.key();
        bool announced = false;
        for (const QList<RangeFetch::Piece> &run : runsOf(it.value())) {
            const RangeFetch::Result fetched = m_source.pieces(update, run, [&](qint64 bytes) {
                if (!announced && announce)
                    announce(update);
                announced = true;
                received += bytes;
                progress.progressed(received);
            });
            if (!fetched.outcome.ok()) {
                Result result{fetched.outcome, fetched.wholeBody, update};
                if (!result.wholeBody)
                    result.outcome.message =
                        ServerLayout::archiveName(update) + QStringLiteral(": ") + result.outcome.message;
                progress.finished(DownloadResult{});
                return result;
            }
        }
    }
    progress.finished(DownloadResult{});
    return {Outcome::success(), false, 0};
}
