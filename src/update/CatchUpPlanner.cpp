/*
 * Decides whether the missing updates can be installed in one step, from a folded final state, or
 * need whole archives. plan() tests the counts before it asks for the signed indices, folds those
 * into a FinalState, then checks that the pieces can be read and do not add up to too many bytes.
 * A failed test returns WholeArchives with the removals noted so far; otherwise a CatchUpPlan
 * wraps the state as its single item.
 */
#include "update/CatchUpPlanner.h"

#include "formats/SpanReader.h"
#include "source/ServerLayout.h"
#include "source/UpdateSource.h"
#include "update/FinalState.h"
#include "update/SignedIndices.h"
#include "update/SpanFetcher.h"
#include "update/WholeArchives.h"

#include <cmath>

namespace {

// The one item of a catch-up.
class CatchUpPlan : public UpdatePlan
{
public:
    explicit CatchUpPlan(std::shared_ptr<const FinalState> state) : m_state(std::move(state)) {}

    std::optional<PlanItem> next(const PlanItem *previous) const override
    {
        if (previous)
            return std::nullopt;
        // The end is one past the last update: a state from 3 to 6 gives 3 and 7.
        return PlanItem{PlanItem::Kind::CatchUp, m_state->first(), m_state->last() + 1, m_state};
    }

private:
    std::shared_ptr<const FinalState> m_state;
};

} // namespace

std::unique_ptr<UpdatePlan> CatchUpPlanner::plan(UpdateSource &source, double local,
                                                 double remote, const QString &root,
                                                 EventLog &log)
{
    // What the indices that came say each update removes: made when its archive is installed.
    QHash<double, QList<ArchiveIndex::Removal>> removals;
    // removals is captured by reference and read at the call, so noteRemovals() has to run first
    // for its entries to count. An empty reason logs nothing.
    const auto whole = [&](const QString &why) -> std::unique_ptr<UpdatePlan> {
        if (!why.isEmpty())
            log.record(QStringLiteral("catch-up: whole archives instead: ") + why);
        return std::make_unique<WholeArchives>(local, remote, removals);
    };
    const auto noteRemovals = [&removals](const QList<FinalState::Update> &updates) {
        for (const FinalState::Update &update : updates)
            if (!update.archive.removals().isEmpty())
                removals.insert(update.index, update.archive.removals());
    };
    // Local 3 and remote 7 give indices 3 to 6, four updates; a local count of 3.5 also starts at
    // 3, and a negative one at 0.
    const double first = std::max(0.0, std::floor(local));
    // Falls below first when nothing is missing; the test that follows is negated so that a NaN is
    // turned away too.
    const double last = remote - 1;
    // A count that is not a whole number (a damaged Num.txt) is the whole-archive plan's to meet.
    if (!(last - first >= 0) || last != std::floor(last) || !source.hasServer())
        return whole({});
    if (last - first + 1 > kMostUpdates)
        return whole(QStringLiteral("%1 updates missing").arg(last - first + 1));
    SignedIndices::Missing missing;
    const auto updates = SignedIndices::fetch(source, first, last, &missing, root);
    if (!updates) {
        noteRemovals(missing.before);
        const QString archive = ServerLayout::archiveName(missing.index);
        return whole(missing.read
                         ? QStringLiteral("the index of %1 %2").arg(archive, missing.why)
                         : QStringLiteral("no index of %1 (%2)").arg(archive, missing.why));
    }
    noteRemovals(*updates);
    QString why;
    auto state = FinalState::fold(*updates, &why);
    if (!state)
        return whole(why);
    // One piece in a method SpanReader cannot read sends the entire range to whole archives;
    // folders are exempt.
    for (const FinalState::Piece &piece : state->pieces())
        if (!piece.entry.isFolder() && !SpanReader::canRead(piece.entry))
            return whole(QStringLiteral("%1 of %2 is stored in method %3")
                             .arg(QString::fromLatin1(piece.entry.storedName),
                                  ServerLayout::archiveName(piece.update))
                             .arg(piece.entry.method));
    // A file in place that may lend chunks is weighed once it is cut, before the first byte.
    qint64 spans = 0;
    for (const FinalState::Piece &piece : state->pieces())
        if (!piece.entry.isFolder() && !SpanFetcher::mayLend(root, piece))
            spans += piece.entry.length;
    if (double(spans) > kMostOfArchives * double(state->archiveBytes()))
        return whole(QStringLiteral("the spans come to %1 of %2 bytes")
                         .arg(spans)
                         .arg(state->archiveBytes()));
    // Reads state before the return below moves it into the plan. The logged numbers count from 1,
    // so indices 3 to 6 show as 4 to 7.
    log.record(QStringLiteral("catch-up: updates %1 to %2, %3 pieces, %4 of %5 archive bytes")
                   .arg(first + 1)
                   .arg(last + 1)
                   .arg(state->pieces().size())
                   .arg(state->spanBytes())
                   .arg(state->archiveBytes()));
    return std::make_unique<CatchUpPlan>(std::make_shared<const FinalState>(std::move(*state)));
}
