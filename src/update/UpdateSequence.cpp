#include "update/UpdateSequence.h"

#include "transfer/ModUnZip.h"
#include "transfer/ServerLayout.h"
#include "transfer/Transfer.h"
#include "transfer/UpdateFetch.h"
#include "transfer/UpdateSource.h"
#include "update/DownloadProgress.h"
#include "update/FetchAhead.h"
#include "update/LaterUpdates.h"
#include "update/Prompts.h"
#include "update/RunModel.h"
#include "update/UpdateView.h"
#include "util/CounterFile.h"
#include "util/NumericText.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

UpdateSequence::UpdateSequence(UpdateView &view, RunModel &model, UpdateSource &source,
                               Services &services, bool &okey)
    : m_view(view), m_model(model), m_source(source), m_services(services), m_okey(okey)
{
}

void UpdateSequence::appendAndShow(const QString &line)
{
    m_view.appendLogLine(line);
    m_view.ActualizaTXT();
}

void UpdateSequence::run(const UpdatePlan &plan)
{
    m_view.appendLogLine(QStringLiteral("Iniciando descargas"));

    Transfer &transfer = m_services.transfer;
    transfer.leaveRoomFor(&m_claim);
    struct Unclaimed { Transfer &transfer; ~Unclaimed() { transfer.leaveRoomFor(nullptr); } };
    const Unclaimed unclaimed{transfer};
    m_source.prepareConnection();
    FetchAhead ahead(m_source, transfer, m_services.applicationFolder);
    for (std::optional<PlanItem> current = plan.next(nullptr); current;) {
        const PlanItem item = *current;
        const std::optional<PlanItem> following = plan.next(&item);
        current = following;
        const QString number = textOfNumber(item.countAfter);
        appendAndShow(QStringLiteral("* Descargando actualizacion numero ") + number);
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
            return;
        }
        m_okey = true;

        // One item ahead, never more: the line works while this one installs, but only once
        // the install has claimed its room, which the download ahead then leaves it.
        const auto startAhead = [&] {
            if (following)
                ahead.start(*following);
        };
        appendAndShow(QStringLiteral("- Instalando actualizacion numero ") + number);
        QCoreApplication::processEvents();
        const Outcome installed = install(update, item.countAfter, startAhead);
        m_claim.release();
        logFreed();
        makeRoomFor(item.index + 1);
        if (!installed.ok()) {
            ahead.cancel(); // its whole pieces stay for the next run's resume
            m_okey = false;
            stop(Step::Install, item, update.archiveName, installed);
            return;
        }
        m_services.log.record(update.archiveName +
                              QStringLiteral(": signature good, installed, counter now ") + number);
        appendAndShow(QStringLiteral("- Actualizacion numero ") + number +
                      QStringLiteral(" ha sido instalada"));
        m_view.insertBoldWhite(QStringLiteral(" "));
        m_view.redrawLog();
        m_okey = false;
        // Stopped for the install's sake: the room is there now.
        ahead.forgetIfGaveWay();
        startAhead();
    }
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
    appendAndShow((download ? QStringLiteral("! Error al descargar la actualizacion numero ")
                            : QStringLiteral("! Error al instalar la actualizacion numero ")) +
                  textOfNumber(item.countAfter));
}

// The extraction and its flush run on a thread of their own, so the next archive keeps arriving
// and the window keeps answering meanwhile; a warning box is still shown by this thread.
Outcome UpdateSequence::install(const FetchedUpdate &update, double countAfter,
                                const std::function<void()> &onRoomClaimed)
{
    Services &services = m_services;
    QEventLoop loop;
    ModUnZip unzip(
        services.applicationFolder, m_source.publicKey(),
        [&services, &loop](const QString &prompt) {
            QMetaObject::invokeMethod(
                &loop, [&services, &prompt] { services.prompts.warn(prompt); },
                Qt::BlockingQueuedConnection);
        },
        &m_claim);
    // Sent from the worker: delivered here, on this thread, while the loop runs.
    QObject::connect(&m_claim, &SpaceClaim::claimed, &loop, onRoomClaimed);
    Outcome installed;
    std::thread worker([&] {
        installed = unzip.Unzip(update);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (!installed.ok())
        return installed; // the extractor reports success only once the files are durable
    return CounterFile::rewrite(services.applicationFolder, textOfNumber(countAfter));
}
