/*
 * Runs a repair in one pass, from the counted updates to the placed files. run() turns the count
 * into signed indices, folds them into the final pieces, has the worker compare those with the
 * folder and hands the damaged ones to SpanPass. Each step needs the result of the one before; one
 * that fails ends the run with false, a line for the player through say() and the reason in the
 * operator's log.
 */
#include "update/RepairRun.h"

#include "formats/EntryName.h"
#include "formats/ZipReader.h"
#include "install/OwnPlaces.h"
#include "update/CatchUpPlanner.h"
#include "update/DownloadProgress.h"
#include "update/FinalState.h"
#include "update/InstalledFiles.h"
#include "update/RunModel.h"
#include "update/SignedIndices.h"
#include "update/SpanPass.h"
#include "update/UpdateView.h"
#include "util/NumericText.h"
#include "util/PlayerWords.h"
#include "util/SpaceClaim.h"

#include <cmath>

namespace {

// The updater's executable and updater.ini: what stands there may be newer than any update (a key
// or a server the operator delivered another way), so a repair neither verifies nor restores it.
bool isLeftAsItStands(const ArchiveIndex::Entry &entry)
{
    // A name that split() refuses is not taken for the updater's, so its piece stays among those
    // verified.
    QStringList parts;
    return EntryName::split(ZipReader::decodeName(entry.storedName), &parts) == Reason::None &&
           OwnPlaces::isUpdaterFile(parts);
}

} // namespace

RepairRun::RepairRun(UpdateView &view, RunModel &model, UpdateSource &source, Services &services,
                     SpaceClaim &claim)
    : m_view(view), m_model(model), m_source(source), m_services(services), m_claim(claim)
{
}

void RepairRun::say(const QString &line)
{
    m_view.appendLogLine(line);
    m_view.ActualizaTXT();
}

// Returns false so that callers can leave in one statement; the reason goes to the log alone,
// while the player gets a fixed line.
bool RepairRun::fail(const QString &why)
{
    m_services.log.record(QStringLiteral("repair: not done: ") + why);
    say(PlayerWords::repairFailed());
    return false;
}

bool RepairRun::run(const OnWorker &onWorker)
{
    const QString root = m_services.applicationFolder;
    say(PlayerWords::verifyingFiles());
    // A fraction is dropped, so 12.7 counts as 12. The test below is negated so that a NaN would
    // end here too.
    const double counted = std::floor(m_model.local());
    if (!(counted >= 1)) {
        m_services.log.record(QStringLiteral("repair: no update counted, nothing to verify"));
        say(PlayerWords::allFilesCorrect());
        return true;
    }
    if (counted > CatchUpPlanner::kMostUpdates)
        return fail(QStringLiteral("%1 updates counted").arg(counted));
    SignedIndices::Missing missing;
    // Updates are numbered from 0: with 12 counted, indices 0 to 11 are asked for.
    const auto updates = SignedIndices::fetch(m_source, 0, counted - 1, &missing, root);
    if (!updates) {
        m_services.log.record(QStringLiteral("repair: %1: %2").arg(missing.name, missing.why));
        // Does not go through fail(), because the player is told which update lacks its index,
        // counted from 1: index 11 is named as 12.
        say(PlayerWords::cannotVerifyWithoutIndex(textOfNumber(missing.index + 1)));
        return false;
    }
    QString why;
    const auto state = FinalState::fold(*updates, &why);
    if (!state)
        return fail(why);

    QList<FinalState::Piece> verified;
    QStringList leftAlone;
    for (const FinalState::Piece &piece : state->pieces())
        if (isLeftAsItStands(piece.entry))
            leftAlone << QString::fromLatin1(piece.entry.storedName);
        else
            verified.append(piece);
    if (!leftAlone.isEmpty())
        m_services.log.record(QStringLiteral("repair: left as they stand: ") +
                              leftAlone.join(QStringLiteral(", ")));
    QList<FinalState::Piece> damaged;
    // The lambda fills a local by reference and damaged is read straight afterwards, so onWorker
    // must not return before the work has ended.
    onWorker([&] {
        damaged = InstalledFiles::damaged(root, verified);
        return Outcome::success();
    });
    QStringList names;
    for (const FinalState::Piece &piece : std::as_const(damaged))
        names << QString::fromLatin1(piece.entry.storedName);
    m_services.log.record(QStringLiteral("repair: %1 files verified, %2 missing or different%3")
                              .arg(verified.size())
                              .arg(damaged.size())
                              .arg(names.isEmpty() ? QString()
                                                   : QStringLiteral(": ") + names.join(u", ")));
    if (damaged.isEmpty()) {
        say(PlayerWords::allFilesCorrect());
        return true;
    }

    say(PlayerWords::downloadingRepairs(damaged.size()));
    DownloadProgress progress(m_model, m_view);
    const SpanPass::Result result =
        SpanPass(m_source, m_services, m_claim, QStringLiteral("repair"))
            .run(damaged, {progress, {},
                           [&] { say(PlayerWords::repairing(damaged.size())); },
                           onWorker});
    if (result.ending != SpanPass::Ending::Placed)
        return fail(result.outcome.message);
    // Reached only once the files are placed; a pass that ended otherwise has returned above
    // without this removal.
    SpanPass::removeKept(root);
    m_services.log.record(QStringLiteral("repair: %1 files placed").arg(damaged.size()));
    say(PlayerWords::repaired());
    m_view.insertBoldWhite(QStringLiteral(" "));
    m_view.redrawLog();
    return true;
}
