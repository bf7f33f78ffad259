#include "update/CatchUpRun.h"

#include "transfer/RangeFetch.h"
#include "transfer/ServerLayout.h"
#include "transfer/Transfer.h"
#include "transfer/UpdateSource.h"
#include "transfer/extract/KeptSpans.h"
#include "transfer/index/SpanInstall.h"
#include "transfer/index/SpanReader.h"
#include "update/DownloadProgress.h"
#include "update/FinalState.h"
#include "update/LaterUpdates.h"
#include "update/RunLines.h"
#include "update/RunModel.h"
#include "util/CounterFile.h"
#include "util/NumericText.h"
#include "util/SpaceClaim.h"

#include <QDir>
#include <QSet>

namespace {

bool isFolder(const ArchiveIndex::Entry &entry)
{
    return entry.storedName.endsWith('/') || entry.storedName.endsWith('\\');
}

// The pieces of one update still to fetch, cut into runs of adjacent spans: one request each.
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

CatchUpRun::CatchUpRun(UpdateView &view, RunModel &model, RunLines &lines, UpdateSource &source,
                       Services &services, SpaceClaim &claim)
    : m_view(view), m_model(model), m_lines(lines), m_source(source), m_services(services),
      m_claim(claim)
{
}

CatchUpRun::Ending CatchUpRun::fail(bool download, double count, const QString &why)
{
    m_services.log.record(QStringLiteral("catch-up: updates %1 to %2 not %3: %4")
                              .arg(textOfNumber(m_first + 1), textOfNumber(m_last + 1),
                                   download ? QStringLiteral("downloaded")
                                            : QStringLiteral("installed"),
                                   why));
    m_model.setLocal(m_first);
    if (download)
        m_lines.downloadFailed(count);
    else
        m_lines.installFailed(count);
    return Ending::Failed;
}

CatchUpRun::Ending CatchUpRun::run(const FinalState &state, const OnWorker &onWorker)
{
    const QString root = m_services.applicationFolder;
    m_first = state.first();
    m_last = state.last();
    SpanInstall::Install install{root, {}, &m_claim, m_services.transfer.limits().reservedSpace};
    QSet<QString> wanted;
    for (const FinalState::Piece &piece : state.pieces()) {
        const QString name = isFolder(piece.entry)
                                 ? QString()
                                 : KeptSpans::nameOf(qint64(piece.update), piece.entry.offset);
        if (!name.isEmpty())
            wanted.insert(name);
        install.pieces.append(
            {piece.entry, name.isEmpty() ? QString() : QDir(KeptSpans::folder(root)).filePath(name)});
    }
    // An update the catch-up would refuse is refused by its own archive, with its own words.
    QList<PreScan::Entry> judged;
    if (const Outcome fits = SpanInstall::judge(install.pieces, &judged); !fits.ok()) {
        m_services.log.record(QStringLiteral("catch-up: whole archives instead: ") + fits.message);
        return Ending::WholeInstead;
    }

    // What a catch-up cut short kept is used again once it still verifies; the rest goes.
    if (!KeptSpans::make(root))
        return fail(true, m_first + 1, QStringLiteral("cannot make ") + KeptSpans::folder(root));
    KeptSpans::keepOnly(root, wanted);
    QList<QList<RangeFetch::Piece>> toFetch(qsizetype(state.last() - state.first() + 1));
    qint64 fetchBytes = 0;
    qint64 keptBytes = 0;
    for (qsizetype i = 0; i < install.pieces.size(); ++i) {
        const SpanInstall::Piece &piece = install.pieces[i];
        if (piece.spanPath.isEmpty())
            continue;
        if (SpanReader::holdsSpan(piece.spanPath, piece.entry)) {
            keptBytes += piece.entry.length;
            continue;
        }
        QFile::remove(piece.spanPath);
        toFetch[qsizetype(state.pieces()[i].update - state.first())].append(
            {piece.entry.offset, piece.entry.length, piece.spanPath, piece.entry.spanHash});
        fetchBytes += piece.entry.length;
    }
    m_services.log.record(QStringLiteral("catch-up: %1 bytes to fetch, %2 kept from before")
                              .arg(fetchBytes)
                              .arg(keptBytes));
    // The spans and the staged files stand on the disk together before anything is placed.
    if (const Outcome room = SpanInstall::checkRoom(install, fetchBytes); !room.ok()) {
        m_lines.downloading(m_first + 1);
        return fail(true, m_first + 1, room.message);
    }

    DownloadProgress progress(m_model, m_view);
    qint64 received = 0;
    progress.bodyStarted(0, double(fetchBytes));
    // Each update's line comes with its first bytes, so that a server found to serve no ranges
    // leaves no line behind for the whole archives that come instead.
    double announced = state.first() - 1;
    const auto announce = [&](double index) {
        for (; announced < index; ++announced) {
            m_model.setLocal(announced + 2);
            m_lines.downloading(announced + 2);
        }
    };
    for (qsizetype u = 0; u < toFetch.size(); ++u) {
        const double index = state.first() + double(u);
        for (const QList<RangeFetch::Piece> &run : runsOf(toFetch[u])) {
            const RangeFetch::Result fetched = m_source.pieces(index, run, [&](qint64 bytes) {
                announce(index);
                received += bytes;
                progress.progressed(received);
            });
            if (fetched.outcome.ok())
                continue;
            if (fetched.wholeBody && received == 0) {
                m_services.log.record(QStringLiteral("catch-up: whole archives instead: ") +
                                      fetched.outcome.message);
                KeptSpans::removeAll(root);
                return Ending::WholeInstead;
            }
            announce(index);
            return fail(true, index + 1,
                        ServerLayout::archiveName(index) + QStringLiteral(": ") +
                            fetched.outcome.message);
        }
        announce(index);
    }
    progress.finished(DownloadResult{});

    for (double index = state.first(); index <= state.last(); ++index)
        m_lines.installing(index + 1);
    const Outcome installed = onWorker([&install] { return SpanInstall::run(install); });
    m_claim.release();
    const double count = state.last() + 1;
    const Outcome counted =
        installed.ok() ? CounterFile::rewrite(root, textOfNumber(count)) : installed;
    if (!counted.ok())
        return fail(false, m_first + 1, counted.message);
    KeptSpans::removeAll(root);
    LaterUpdates::removeCounted(root, state.last());
    m_model.setLocal(count);
    m_services.log.record(QStringLiteral("catch-up: %1 files placed, counter now %2")
                              .arg(install.pieces.size())
                              .arg(textOfNumber(count)));
    for (double index = state.first(); index <= state.last(); ++index)
        m_lines.installed(index + 1);
    return Ending::Counted;
}
