#include "UpdateSequence.h"

#include "CounterFile.h"
#include "UpdateRun.h"
#include "UpdateView.h"
#include "transfer/ArchiveDownload.h"
#include "transfer/ModUnZip.h"
#include "transfer/Transfer.h"
#include "util/NumericText.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>


UpdateSequence::UpdateSequence(UpdateRun &run) : m_run(run) {}

QString UpdateSequence::archiveName(double index)
{
    return QStringLiteral("ACTUALIZACION") + textOfNumber(index) + QStringLiteral(".zip");
}

void UpdateSequence::appendAndShow(const QString &line)
{
    m_run.m_view.appendLogLine(line);
    m_run.m_view.ActualizaTXT();
}

void UpdateSequence::run()
{
    UpdateView &view = m_run.m_view;
    view.appendLogLine(QStringLiteral("Iniciando descargas"));

    const double last = numericValue(view.caption(Caption::Archivos)) - 1;
    // A damaged counter (negative, or not whole) must not leave the player stuck on an archive
    // that cannot exist: start from the last whole update it can stand for, and count from there.
    const double first = std::max(0.0, std::floor(numericValue(view.caption(Caption::Archivox))));
    for (double i = first; i <= last; ++i) {
        const QString number = textOfNumber(i + 1);
        const QString name = archiveName(i);
        appendAndShow(QStringLiteral("* Descargando actualizacion numero ") + number);
        view.setCaption(Caption::Archivox, number);

        QByteArray digest;
        if (!download(name, digest).ok()) {
            view.setCaption(Caption::Archivox, textOfNumber(i));
            appendAndShow(QStringLiteral("! Error al descargar la actualizacion numero ") + number);
            return;
        }
        m_run.m_okey = true;

        appendAndShow(QStringLiteral("- Instalando actualizacion numero ") + number);
        QCoreApplication::processEvents();
        if (!install(name, digest).ok()) {
            m_run.m_okey = false;
            view.setCaption(Caption::Archivox, textOfNumber(i));
            appendAndShow(QStringLiteral("! Error al instalar la actualizacion numero ") + number);
            return;
        }
        appendAndShow(QStringLiteral("- Actualizacion numero ") + number +
                      QStringLiteral(" ha sido instalada"));
        view.insertBoldWhite(QStringLiteral(" "));
        view.redrawLog();
        m_run.m_okey = false;
    }
}

void UpdateSequence::waitWhileTransferBusy()
{
    Transfer &transfer = m_run.m_services.transfer;
    while (transfer.isBusy()) {
        QEventLoop loop;
        QObject::connect(&transfer, &Transfer::idle, &loop, &QEventLoop::quit);
        if (transfer.isBusy())
            loop.exec();
    }
}

Outcome UpdateSequence::download(const QString &name, QByteArray &digest)
{
    Services &services = m_run.m_services;
    if (services.settings.updateServerBase.isEmpty())
        return Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor"));
    waitWhileTransferBusy();
    const QUrl url(services.settings.updateServerBase + name);
    ArchiveDownload *download =
        services.transfer.startArchive(url, services.applicationFolder, m_run.m_view);
    // Blocks without spinning: the download can only end inside an event.
    QEventLoop loop;
    QObject::connect(download, &ArchiveDownload::finished, &loop, &QEventLoop::quit);
    if (download->isRunning())
        loop.exec();
    const Outcome outcome = download->outcome();
    digest = download->blake2b();
    if (outcome.ok())
        return fetchSignature(name);
    return outcome;
}

// The signature travels beside the archive; a missing one is the installer's to report.
Outcome UpdateSequence::fetchSignature(const QString &name)
{
    Services &services = m_run.m_services;
    const QString signatureName = name + QStringLiteral(".minisig");
    const QString path = QDir(services.applicationFolder).filePath(signatureName);
    QFile::remove(path);
    const FetchResult fetched = services.transfer.fetch(
        QUrl(services.settings.updateServerBase + signatureName), 64 * 1024);
    // Only read back by the installer a moment later: no need to make it durable.
    QFile file(path);
    if (fetched.outcome.ok() && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(fetched.body);
    return Outcome::success();
}

Outcome UpdateSequence::install(const QString &name, const QByteArray &digest)
{
    Services &services = m_run.m_services;
    ModUnZip unzip(services.applicationFolder, services.settings.publicKey, services.prompts);
    const Outcome installed = unzip.Unzip(name, digest);
    if (!installed.ok())
        return installed; // the extractor reports success only once the files are durable
    return CounterFile::rewrite(services.applicationFolder,
                                m_run.m_view.caption(Caption::Archivox));
}
