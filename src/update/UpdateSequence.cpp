#include "update/UpdateSequence.h"

#include "transfer/ModUnZip.h"
#include "transfer/ServerLayout.h"
#include "transfer/Transfer.h"
#include "update/ArchiveFetch.h"
#include "update/LaterUpdates.h"
#include "util/CounterFile.h"
#include "update/DownloadProgress.h"
#include "update/Prompts.h"
#include "update/UpdateView.h"
#include "util/NumericText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <thread>

UpdateSequence::UpdateSequence(UpdateView &view, Services &services, bool &okey)
    : m_view(view), m_services(services), m_okey(okey)
{
}

void UpdateSequence::appendAndShow(const QString &line)
{
    m_view.appendLogLine(line);
    m_view.ActualizaTXT();
}

void UpdateSequence::run()
{
    UpdateView &view = m_view;
    view.appendLogLine(QStringLiteral("Iniciando descargas"));

    Transfer &transfer = m_services.transfer;
    transfer.leaveRoomFor(&m_claim);
    struct Unclaimed { Transfer &transfer; ~Unclaimed() { transfer.leaveRoomFor(nullptr); } };
    const Unclaimed unclaimed{transfer};
    const QUrl server(m_services.settings.updateServerBase);
    transfer.prepareArchiveConnection(server);
    const double last = numericValue(view.caption(Caption::Archivos)) - 1;
    // A damaged counter (negative, or not whole) must not leave the player stuck on an archive
    // that cannot exist: start from the last whole update it can stand for, and count from there.
    const double first = std::max(0.0, std::floor(numericValue(view.caption(Caption::Archivox))));
    std::unique_ptr<ArchiveFetch> ahead; // the next update's archive, on its way meanwhile
    for (double i = first; i <= last; ++i) {
        const QString number = textOfNumber(i + 1);
        appendAndShow(QStringLiteral("* Descargando actualizacion numero ") + number);
        view.setCaption(Caption::Archivox, number);

        makeRoomFor(i);
        std::unique_ptr<ArchiveFetch> fetch = std::move(ahead);
        if (!fetch || fetch->gaveWay())
            fetch = startFetch(i);
        DownloadProgress progress(view);
        FetchedUpdate update;
        update.outcome = Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor"));
        if (fetch) {
            fetch->show(progress);
            update = fetch->finish();
        }
        logFreed();
        if (!update.outcome.ok()) {
            stop(Step::Download, i, update.outcome);
            return;
        }
        m_okey = true;

        // One archive ahead, never more: the line works while this one installs, but only once
        // the install has claimed its room, which the download ahead then leaves it.
        const auto startAhead = [&] {
            if (i + 1 <= last && !ahead) {
                transfer.prepareArchiveConnection(server);
                ahead = startFetch(i + 1);
            }
        };
        appendAndShow(QStringLiteral("- Instalando actualizacion numero ") + number);
        QCoreApplication::processEvents();
        const Outcome installed = install(update, startAhead);
        m_claim.release();
        logFreed();
        makeRoomFor(i + 1);
        if (!installed.ok()) {
            if (ahead) // its whole pieces stay for the next run's resume
                ahead->cancel();
            m_okey = false;
            stop(Step::Install, i, installed);
            return;
        }
        m_services.log.record(update.archiveName + QStringLiteral(": signature good, installed, counter now ") +
                              number);
        appendAndShow(QStringLiteral("- Actualizacion numero ") + number +
                      QStringLiteral(" ha sido instalada"));
        view.insertBoldWhite(QStringLiteral(" "));
        view.redrawLog();
        m_okey = false;
        // Stopped for the install's sake: the room is there now.
        if (ahead && ahead->gaveWay())
            ahead.reset();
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

void UpdateSequence::stop(Step step, double index, const Outcome &outcome)
{
    const bool download = step == Step::Download;
    m_services.log.record(ServerLayout::archiveName(index) + (download ? QStringLiteral(": not downloaded: ")
                                           : QStringLiteral(": not installed: ")) +
                          outcome.message);
    m_view.setCaption(Caption::Archivox, textOfNumber(index));
    appendAndShow((download ? QStringLiteral("! Error al descargar la actualizacion numero ")
                            : QStringLiteral("! Error al instalar la actualizacion numero ")) +
                  textOfNumber(index + 1));
}

std::unique_ptr<ArchiveFetch> UpdateSequence::startFetch(double index)
{
    if (m_services.settings.updateServerBase.isEmpty())
        return nullptr;
    waitWhileTransferBusy();
    auto fetch = std::make_unique<ArchiveFetch>(m_services, index);
    fetch->start();
    return fetch;
}

void UpdateSequence::waitWhileTransferBusy()
{
    Transfer &transfer = m_services.transfer;
    while (transfer.isBusy()) {
        QEventLoop loop;
        QObject::connect(&transfer, &Transfer::idle, &loop, &QEventLoop::quit);
        if (transfer.isBusy())
            loop.exec();
    }
}

// The extraction and its flush run on a thread of their own, so the next archive keeps arriving
// and the window keeps answering meanwhile; a warning box is still shown by this thread.
Outcome UpdateSequence::install(const FetchedUpdate &update,
                                const std::function<void()> &onRoomClaimed)
{
    Services &services = m_services;
    QEventLoop loop;
    ModUnZip unzip(
        services.applicationFolder, services.settings.publicKey,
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
    return CounterFile::rewrite(services.applicationFolder, m_view.caption(Caption::Archivox));
}
