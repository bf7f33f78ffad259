#include "update/UpdateSequence.h"

#include "install/ModUnZip.h"
#include "install/Removals.h"
#include "net/PartFile.h"
#include "net/Transfer.h"
#include "source/ServerLayout.h"
#include "source/UpdateFetch.h"
#include "source/UpdateSource.h"
#include "update/CatchUpRun.h"
#include "update/DownloadProgress.h"
#include "update/FetchAhead.h"
#include "update/InstallThread.h"
#include "update/LaterUpdates.h"
#include "update/Prompts.h"
#include "update/RunModel.h"
#include "update/UpdateView.h"
#include "update/WholeArchives.h"
#include "util/CounterFile.h"
#include "util/NumericText.h"
#include "util/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>

UpdateSequence::UpdateSequence(UpdateView &view, RunModel &model, UpdateSource &source,
                               Services &services, bool &okey)
    : m_view(view), m_model(model), m_source(source), m_services(services), m_okey(okey),
      m_lines(view)
{
}

void UpdateSequence::run(const UpdatePlan &plan)
{
    m_lines.starting();
    m_settingsFile = Settings::fileState(m_services.applicationFolder);

    Transfer &transfer = m_services.transfer;
    transfer.leaveRoomFor(&m_claim);
    struct Unclaimed { Transfer &transfer; ~Unclaimed() { transfer.leaveRoomFor(nullptr); } };
    const Unclaimed unclaimed{transfer};
    m_source.prepareConnection();
    FetchAhead ahead(m_source, transfer, m_services.applicationFolder);
    runItems(plan, ahead);
}

bool UpdateSequence::runItems(const UpdatePlan &plan, FetchAhead &ahead)
{
    for (std::optional<PlanItem> current = plan.next(nullptr); current;) {
        const PlanItem item = *current;
        const std::optional<PlanItem> following = plan.next(&item);
        current = following;
        if (item.kind == PlanItem::Kind::CatchUp) {
            makeRoomFor(item.countAfter - 1);
            CatchUpRun catchUp(m_view, m_model, m_lines, m_source, m_services, m_claim);
            const CatchUpRun::Ending ending =
                catchUp.run(*item.state, [](const std::function<Outcome()> &job) {
                    return InstallThread::run(job);
                });
            logFreed();
            if (ending == CatchUpRun::Ending::WholeInstead) {
                if (!runItems(WholeArchives(item.index, item.countAfter,
                                             item.state->removalsByUpdate()),
                              ahead))
                    return false;
                continue;
            }
            if (ending == CatchUpRun::Ending::Failed ||
                !catchUp.counted(count(item), item.countAfter, item.state->pieces().size()))
                return false;
            removeArchivesOf(item, QString());
            followSettings(ahead);
            continue;
        }
        if (!runWhole(item, following, ahead))
            return false;
    }
    return true;
}

bool UpdateSequence::runWhole(const PlanItem &item, const std::optional<PlanItem> &following,
                              FetchAhead &ahead)
{
    const QString number = textOfNumber(item.countAfter);
    m_lines.downloading(item.countAfter);
    m_model.setLocal(item.countAfter);

    makeRoomFor(item.index);
    const std::unique_ptr<UpdateFetch> fetch = ahead.take(item);
    DownloadProgress progress(m_model, m_view);
    FetchedUpdate update;
    update.archiveName = ServerLayout::archiveName(item.index);
    update.outcome = Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor"));
    if (fetch) {
        fetch->show(progress);
        update = fetch->finish();
    }
    logFreed();
    if (!update.outcome.ok()) {
        stop(Step::Download, item, update.archiveName, update.outcome);
        return false;
    }
    m_okey = true;

    // One item ahead, never more: the line works while this one installs, but only once
    // the install has claimed its room, which the download ahead then leaves it.
    const auto startAhead = [&] {
        if (following)
            ahead.start(*following);
    };
    m_lines.installing(item.countAfter);
    QCoreApplication::processEvents();
    const Outcome installed = install(update, item, startAhead);
    m_claim.release();
    logFreed();
    makeRoomFor(item.index + 1);
    if (!installed.ok()) {
        ahead.cancel(); // its whole pieces stay for the next run's resume
        m_okey = false;
        stop(Step::Install, item, update.archiveName, installed);
        return false;
    }
    // Counted: its archive has served its turn (a repair fetches what it needs afresh).
    removeArchivesOf(item, update.archivePath);
    m_services.log.record(update.archiveName +
                          QStringLiteral(": signature good, installed, counter now ") + number);
    m_lines.installed(item.countAfter);
    m_okey = false;
    followSettings(ahead);
    // Stopped for the install's sake: the room is there now.
    ahead.forgetIfGaveWay();
    startAhead();
    return true;
}

// An update may bring updater.ini (a new key beside the old one, other servers): the updates after
// it are published for it, so they are fetched and verified as it says, in this same run.
void UpdateSequence::followSettings(FetchAhead &ahead)
{
    const std::optional<QByteArray> state = Settings::fileState(m_services.applicationFolder);
    if (state == m_settingsFile)
        return;
    m_settingsFile = state;
    const Settings now = Settings::load(m_services.applicationFolder);
    m_services.log.record(QStringLiteral("settings: updater.ini changed: ") + now.describe());
    m_services.settings = now;
    m_source.reconfigure(now.source());
    ahead.restart();
}

// What downloads of updates after index left goes before index itself is refused for lack of
// room: the player must never be stuck on an update for the sake of a later one.
void UpdateSequence::makeRoomFor(double index)
{
    m_claim.setRoomMaker([this, index, folder = m_services.applicationFolder] {
        m_freed += LaterUpdates::removeBeyond(folder, index);
    });
}

void UpdateSequence::logFreed()
{
    if (!m_freed.isEmpty())
        m_services.log.record(QStringLiteral("room: removed %1 for an earlier update")
                                  .arg(m_freed.join(QStringLiteral(", "))));
    m_freed.clear();
}

void UpdateSequence::stop(Step step, const PlanItem &item, const QString &archiveName,
                          const Outcome &outcome)
{
    const bool download = step == Step::Download;
    m_services.log.record(archiveName + (download ? QStringLiteral(": not downloaded: ")
                                                  : QStringLiteral(": not installed: ")) +
                          outcome.message);
    m_model.setLocal(item.countAfter - 1);
    if (download)
        m_lines.downloadFailed(item.countAfter);
    else
        m_lines.installFailed(item.countAfter);
}

Outcome UpdateSequence::install(const FetchedUpdate &update, const PlanItem &item,
                                const std::function<void()> &onRoomClaimed)
{
    Services &services = m_services;
    const TrustedKeys keys = m_source.keys();
    // The box is shown by this thread: the job only asks for it.
    QEventLoop *loop = nullptr;
    ModUnZip unzip(
        services.applicationFolder, keys,
        [&services, &loop](const QString &prompt) {
            QMetaObject::invokeMethod(
                loop, [&services, &prompt] { services.prompts.warn(prompt); },
                Qt::BlockingQueuedConnection);
        },
        &m_claim);
    // A removal that cannot be made is refused before the archive's first file is placed.
    if (const Outcome removable = Removals::check(services.applicationFolder, item.removals);
        !removable.ok())
        return removable;
    const Outcome installed =
        InstallThread::run([&] { return unzip.Unzip(update); }, &m_claim, onRoomClaimed, &loop);
    if (!installed.ok())
        return installed; // the extractor reports success only once the files are durable
    Removals::apply(services.applicationFolder, item.removals, services.log);
    return count(item);
}

// The one writer of the counter: an item's count, once all it brings is placed and durable.
Outcome UpdateSequence::count(const PlanItem &item) const
{
    return CounterFile::rewrite(m_services.applicationFolder, textOfNumber(item.countAfter));
}

void UpdateSequence::removeArchivesOf(const PlanItem &item, const QString &installed) const
{
    if (!installed.isEmpty()) {
        Platform::removeFile(installed);
        return;
    }
    // A catch-up fetched no archive; one an earlier run began for these updates is of no use now.
    const QDir folder(m_services.applicationFolder);
    for (double index = item.index; index < item.countAfter; ++index) {
        const QString archive = ServerLayout::archiveName(index);
        for (const QString &name :
             {archive, PartFile::partName(archive), PartFile::validatorName(archive)})
            if (QFileInfo(folder.filePath(name)).exists() || QFileInfo(folder.filePath(name)).isSymLink())
                Platform::removeFile(folder.filePath(name));
    }
}
