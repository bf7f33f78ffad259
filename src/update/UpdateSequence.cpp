#include "update/UpdateSequence.h"

#include "transfer/ModUnZip.h"
#include "transfer/ServerLayout.h"
#include "transfer/Transfer.h"
#include "update/ArchiveFetch.h"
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

        std::unique_ptr<ArchiveFetch> fetch = std::move(ahead);
        if (!fetch)
            fetch = startFetch(i);
        DownloadProgress progress(view);
        FetchedUpdate update;
        update.outcome = Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor"));
        if (fetch) {
            fetch->show(progress);
            update = fetch->finish();
        }
        if (!update.outcome.ok()) {
            stop(Step::Download, i, update.outcome);
            return;
        }
        m_okey = true;

        // One archive ahead, never more: the line works while this one installs.
        if (i + 1 <= last) {
            transfer.prepareArchiveConnection(server);
            ahead = startFetch(i + 1);
        }
        appendAndShow(QStringLiteral("- Instalando actualizacion numero ") + number);
        QCoreApplication::processEvents();
        const Outcome installed = install(update);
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
    }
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
Outcome UpdateSequence::install(const FetchedUpdate &update)
{
    Services &services = m_services;
    QEventLoop loop;
    ModUnZip unzip(services.applicationFolder, services.settings.publicKey,
                   [&services, &loop](const QString &prompt) {
                       QMetaObject::invokeMethod(
                           &loop, [&services, &prompt] { services.prompts.warn(prompt); },
                           Qt::BlockingQueuedConnection);
                   });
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
