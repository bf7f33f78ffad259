/*
 * Fetches and places a folded run of updates in one span pass, and turns the pass's ending into
 * player lines, log records and the shown local count. run() comes first, since it stores the
 * first and last index that fail() and counted() read. After Placed, the outcome of the counter's
 * rewrite goes to counted(), which reports every update installed or fails the run as a whole.
 * Indices start at zero while the player's counts start at one, hence the additions of one.
 */
#include "update/CatchUpRun.h"

#include "update/CatchUpPlanner.h"
#include "update/DownloadProgress.h"
#include "update/FinalState.h"
#include "update/RunLines.h"
#include "update/RunModel.h"
#include "util/NumericText.h"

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
    // The run counts as a whole or not at all: if it began at index 4, the local count returns to
    // 4, even when later updates had been announced.
    m_model.setLocal(m_first);
    if (download)
        m_lines.downloadFailed(count);
    else
        m_lines.installFailed(count);
    return Ending::Failed;
}

CatchUpRun::Ending CatchUpRun::run(const FinalState &state, const OnWorker &onWorker)
{
    m_first = state.first();
    m_last = state.last();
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
    const SpanPass::Result result =
        SpanPass(m_source, m_services, m_claim, QStringLiteral("catch-up"))
            .run(state.pieces(), {progress, announce,
                                  [&] {
                                      // Updates that had no bytes to fetch get their downloading
                                      // line here, before the first installing line.
                                      announce(state.last());
                                      for (double index = state.first(); index <= state.last();
                                           ++index)
                                          m_lines.installing(index + 1);
                                  },
                                  onWorker,
                                  qint64(CatchUpPlanner::kMostOfArchives *
                                         double(state.archiveBytes())),
                                  state.removals()});
    switch (result.ending) {
    case SpanPass::Ending::Placed:
        return Ending::Placed;
    case SpanPass::Ending::Refused:
        m_services.log.record(QStringLiteral("catch-up: whole archives instead: ") +
                              result.outcome.message);
        return Ending::WholeInstead;
    case SpanPass::Ending::FetchFailed:
        // The fetch may fail before this update's first bytes, so its downloading line is made
        // sure of before the failure line.
        announce(result.update);
        return fail(true, result.update + 1, result.outcome.message);
    case SpanPass::Ending::InstallFailed:
        break;
    }
    return fail(false, m_first + 1, result.outcome.message);
}

bool CatchUpRun::counted(const Outcome &counted, double count, qsizetype files)
{
    // The files are in place by now, but without the new counter the updates don't count, so this
    // ends as a failed install.
    if (!counted.ok()) {
        fail(false, m_first + 1, counted.message);
        return false;
    }
    // Done only once the counter is written; a failed rewrite returns above and leaves what was
    // kept.
    SpanPass::removeKept(m_services.applicationFolder);
    m_model.setLocal(count);
    m_services.log.record(QStringLiteral("catch-up: %1 files placed, counter now %2")
                              .arg(files)
                              .arg(textOfNumber(count)));
    for (double index = m_first; index <= m_last; ++index)
        m_lines.installed(index + 1);
    return true;
}
