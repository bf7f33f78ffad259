#include "update/CatchUpRun.h"

#include "transfer/Transfer.h"
#include "transfer/UpdateSource.h"
#include "transfer/extract/KeptSpans.h"
#include "transfer/index/SpanInstall.h"
#include "update/DownloadProgress.h"
#include "update/FinalState.h"
#include "update/LaterUpdates.h"
#include "update/RunLines.h"
#include "update/RunModel.h"
#include "update/SpanFetcher.h"
#include "util/CounterFile.h"
#include "util/NumericText.h"
#include "util/SpaceClaim.h"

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

CatchUpRun::Ending CatchUpRun::wholeInstead(const QString &why)
{
    m_services.log.record(QStringLiteral("catch-up: whole archives instead: ") + why);
    KeptSpans::removeAll(m_services.applicationFolder);
    return Ending::WholeInstead;
}

CatchUpRun::Ending CatchUpRun::run(const FinalState &state, const OnWorker &onWorker)
{
    const QString root = m_services.applicationFolder;
    m_first = state.first();
    m_last = state.last();
    SpanInstall::Install install{root, {}, &m_claim, m_services.transfer.limits().reservedSpace};
    SpanFetcher fetcher(m_source, root);
    if (!fetcher.prepare(state.pieces(), &install.pieces))
        return fail(true, m_first + 1, QStringLiteral("cannot make ") + KeptSpans::folder(root));
    // An update the catch-up would refuse is refused by its own archive, with its own words.
    QList<PreScan::Entry> judged;
    if (const Outcome fits = SpanInstall::judge(install.pieces, &judged); !fits.ok())
        return wholeInstead(fits.message);
    m_services.log.record(QStringLiteral("catch-up: %1 bytes to fetch, %2 kept from before")
                              .arg(fetcher.fetchBytes())
                              .arg(fetcher.keptBytes()));
    // The spans and the staged files stand on the disk together before anything is placed,
    // where whole archives need room for one update at a time: a disk the catch-up does not fit
    // may still take the updates one by one.
    if (const Outcome room = SpanInstall::checkRoom(install, fetcher.fetchBytes()); !room.ok())
        return wholeInstead(room.message);

    // Each update's line comes with its first bytes, so that a server found to serve no ranges
    // leaves no line behind for the whole archives that come instead.
    double announced = state.first() - 1;
    const auto announce = [&](double index) {
        for (; announced < index; ++announced) {
            m_model.setLocal(announced + 2);
            m_lines.downloading(announced + 2);
        }
    };
    DownloadProgress progress(m_model, m_view);
    const SpanFetcher::Result fetched = fetcher.fetch(progress, announce);
    // A server that stops serving ranges part way, or no base that serves a span's signed bytes
    // (an archive replaced with its old index left beside it), still serves whole archives,
    // which their own signatures judge.
    if (fetched.wholeBody || fetched.outcome.kind == ErrorKind::Signature)
        return wholeInstead(fetched.outcome.message);
    if (!fetched.outcome.ok()) {
        announce(fetched.update);
        return fail(true, fetched.update + 1, fetched.outcome.message);
    }
    announce(state.last());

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
