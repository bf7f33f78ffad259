#include "update/SpanPass.h"

#include "install/KeptSpans.h"
#include "install/Removals.h"
#include "install/SpanInstall.h"
#include "net/Transfer.h"
#include "source/UpdateSource.h"
#include "update/SpanFetcher.h"
#include "util/SpaceClaim.h"

SpanPass::SpanPass(UpdateSource &source, Services &services, SpaceClaim &claim, QString logName)
    : m_source(source), m_services(services), m_claim(claim), m_logName(std::move(logName))
{
}

void SpanPass::removeKept(const QString &root)
{
    KeptSpans::removeAll(root);
}

SpanPass::Result SpanPass::run(const QList<FinalState::Piece> &pieces, const Steps &steps)
{
    const QString root = m_services.applicationFolder;
    // Told as a refusal, with the reason it came with.
    const auto refused = [&root](Outcome why) {
        KeptSpans::removeAll(root);
        why.kind = ErrorKind::Archive;
        return Result{Ending::Refused, std::move(why), 0};
    };
    SpanInstall::Install install{root, {}, &m_claim, m_services.transfer.limits().reservedSpace};
    SpanFetcher fetcher(m_source, root, m_services.log);
    // Cutting the old copies of large files takes a while: the window keeps answering.
    bool prepared = false;
    steps.onWorker([&] {
        prepared = fetcher.prepare(pieces, &install.pieces);
        return Outcome::success();
    });
    if (!prepared)
        return {Ending::FetchFailed,
                Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot make ") + KeptSpans::folder(root)),
                pieces.isEmpty() ? 0 : pieces.first().update};
    // An update the pass would refuse is refused by its own archive, with its own words.
    QList<PreScan::Entry> judged;
    if (const Outcome fits = SpanInstall::judge(install.pieces, &judged); !fits.ok())
        return refused(fits);
    if (const Outcome removable = Removals::check(root, steps.removals); !removable.ok())
        return refused(removable);
    m_services.log.record(QStringLiteral("%1: %2 bytes to fetch, %3 kept from before, %4 lent "
                                         "by the files in place")
                              .arg(m_logName)
                              .arg(fetcher.fetchBytes())
                              .arg(fetcher.keptBytes())
                              .arg(fetcher.lentBytes()));
    if (steps.mostBytes >= 0 && fetcher.fetchBytes() + fetcher.keptBytes() > steps.mostBytes)
        return refused(Outcome::failure(ErrorKind::Archive,
                                        QStringLiteral("the pieces come to %1 bytes, more than %2")
                                            .arg(fetcher.fetchBytes() + fetcher.keptBytes())
                                            .arg(steps.mostBytes)));
    // The spans and the staged files stand on the disk together before anything is placed,
    // where whole archives need room for one update at a time: a disk the pass does not fit
    // may still take the updates one by one.
    if (const Outcome room = SpanInstall::checkRoom(install, fetcher.fetchBytes()); !room.ok())
        return refused(room);

    const SpanFetcher::Result fetched = fetcher.fetch(steps.progress, steps.announce);
    // A server that stops serving ranges part way, or no base that serves a span's signed bytes
    // (an archive replaced with its old index left beside it), still serves whole archives,
    // which their own signatures judge.
    if (fetched.wholeBody || fetched.outcome.kind == ErrorKind::Signature)
        return refused(fetched.outcome);
    if (!fetched.outcome.ok())
        return {Ending::FetchFailed, fetched.outcome, fetched.update};

    if (steps.installing)
        steps.installing();
    const Outcome installed = steps.onWorker([&install] { return SpanInstall::run(install); });
    m_claim.release();
    if (!installed.ok())
        return {Ending::InstallFailed, installed, 0};
    Removals::apply(root, steps.removals, m_services.log);
    return {Ending::Placed, Outcome::success(), 0};
}
