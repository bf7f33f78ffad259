#include "update/UpdateSequence.h"

#include "transfer/ArchiveDownload.h"
#include "transfer/ModUnZip.h"
#include "transfer/SmallFetch.h"
#include "transfer/Transfer.h"
#include "transfer/signature/Minisign.h"
#include "update/CounterFile.h"
#include "update/DownloadProgress.h"
#include "update/Prompts.h"
#include "update/UpdateView.h"
#include "util/NumericText.h"
#include "util/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

UpdateSequence::UpdateSequence(UpdateView &view, Services &services, bool &okey)
    : m_view(view), m_services(services), m_okey(okey)
{
}

QString UpdateSequence::archiveName(double index)
{
    return QStringLiteral("ACTUALIZACION") + textOfNumber(index) + QStringLiteral(".zip");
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
    for (double i = first; i <= last; ++i) {
        const QString number = textOfNumber(i + 1);
        const QString name = archiveName(i);
        appendAndShow(QStringLiteral("* Descargando actualizacion numero ") + number);
        view.setCaption(Caption::Archivox, number);

        QByteArray digest;
        const Outcome downloaded = download(name, digest);
        if (!downloaded.ok()) {
            m_services.log.record(name + QStringLiteral(": not downloaded: ") + downloaded.message);
            view.setCaption(Caption::Archivox, textOfNumber(i));
            appendAndShow(QStringLiteral("! Error al descargar la actualizacion numero ") + number);
            return;
        }
        m_okey = true;

        if (i + 1 <= last) // the next archive's connection opens while this one installs
            transfer.prepareArchiveConnection(server);
        appendAndShow(QStringLiteral("- Instalando actualizacion numero ") + number);
        QCoreApplication::processEvents();
        const Outcome installed = install(name, digest);
        if (!installed.ok()) {
            m_services.log.record(name + QStringLiteral(": not installed: ") + installed.message);
            m_okey = false;
            view.setCaption(Caption::Archivox, textOfNumber(i));
            appendAndShow(QStringLiteral("! Error al instalar la actualizacion numero ") + number);
            return;
        }
        m_services.log.record(name + QStringLiteral(": signature good, installed, counter now ") +
                              number);
        appendAndShow(QStringLiteral("- Actualizacion numero ") + number +
                      QStringLiteral(" ha sido instalada"));
        view.insertBoldWhite(QStringLiteral(" "));
        view.redrawLog();
        m_okey = false;
    }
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

Outcome UpdateSequence::download(const QString &name, QByteArray &digest)
{
    Services &services = m_services;
    if (services.settings.updateServerBase.isEmpty())
        return Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor"));
    waitWhileTransferBusy();
    const QString base = services.settings.updateServerBase;
    const QString signaturePath =
        QDir(services.applicationFolder).filePath(name + QStringLiteral(".minisig"));
    QFile::remove(signaturePath);
    ArchiveDownload *download =
        services.transfer.archive(QUrl(base + name), services.applicationFolder);
    download->limitSize(services.settings.maxArchiveSize);
    // The small signature travels while its archive downloads, asked for once the archive's
    // body has begun, so that an archive the server refuses costs no signature request. Once it
    // is verified, the size it signs holds the body to exactly that.
    std::unique_ptr<SmallFetch> signature;
    const auto askSignature = [&] {
        if (signature)
            return;
        signature = services.transfer.beginFetch(QUrl(base + name + QStringLiteral(".minisig")),
                                                 64 * 1024);
        if (!signature)
            return;
        QObject::connect(signature.get(), &SmallFetch::finished, download, [&] {
            const FetchResult fetched = signature->await();
            if (!fetched.outcome.ok())
                return;
            if (const auto size =
                    Minisign::verifiedSize(services.settings.publicKey, fetched.body, name))
                download->limitSize(*size);
        });
    };
    DownloadProgress progress(m_view);
    QEventLoop loop; // also the context of every connection here: they end with this call
    progress.follow(*download, loop);
    QObject::connect(download, &ArchiveDownload::bodyStarted, &loop, askSignature);
    QObject::connect(download, &ArchiveDownload::finished, &loop, &QEventLoop::quit);
    download->start();
    // Blocks without spinning: the download can only end inside an event.
    if (download->isRunning())
        loop.exec();
    const Outcome outcome = download->result().outcome;
    digest = download->result().blake2b;
    if (!outcome.ok())
        return outcome;
    // A missing or unreadable signature is the installer's to report, with its box.
    askSignature();
    const FetchResult fetched = signature ? signature->await() : FetchResult{};
    QFile file; // read back a moment later: no need to make it durable
    if (fetched.outcome.ok() && signature &&
        Platform::openOwnFile(file, signaturePath, Platform::OwnFileAccess::Replace))
        file.write(fetched.body);
    return Outcome::success();
}

Outcome UpdateSequence::install(const QString &name, const QByteArray &digest)
{
    Services &services = m_services;
    ModUnZip unzip(services.applicationFolder, services.settings.publicKey,
                   [&services](const QString &prompt) { services.prompts.warn(prompt); });
    const Outcome installed = unzip.Unzip(name, digest);
    if (!installed.ok())
        return installed; // the extractor reports success only once the files are durable
    return CounterFile::rewrite(services.applicationFolder, m_view.caption(Caption::Archivox));
}
