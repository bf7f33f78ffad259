#include "update/ArchiveFetch.h"

#include "transfer/ArchiveDownload.h"
#include "transfer/SmallFetch.h"
#include "transfer/Transfer.h"
#include "transfer/signature/Minisign.h"
#include "update/DownloadProgress.h"
#include "util/Platform.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QUrl>

ArchiveFetch::ArchiveFetch(Services &services, QString name)
    : m_services(services), m_name(std::move(name))
{
}

ArchiveFetch::~ArchiveFetch() = default;

QString ArchiveFetch::signaturePath() const
{
    return QDir(m_services.applicationFolder).filePath(m_name + QStringLiteral(".minisig"));
}

void ArchiveFetch::start()
{
    // Only the signature fetched along with this archive may stand beside it.
    QFile::remove(signaturePath());
    m_download = m_services.transfer.archive(QUrl(m_services.settings.updateServerBase + m_name),
                                             m_services.applicationFolder);
    m_download->limitSize(m_services.settings.maxArchiveSize);
    connect(m_download.get(), &ArchiveDownload::bodyStarted, this, &ArchiveFetch::onBodyStarted);
    connect(m_download.get(), &ArchiveDownload::progressed, this, &ArchiveFetch::onProgressed);
    connect(m_download.get(), &ArchiveDownload::finished, this, &ArchiveFetch::onFinished);
    m_download->start();
}

bool ArchiveFetch::isRunning() const
{
    return m_download && m_download->isRunning();
}

void ArchiveFetch::show(DownloadProgress &progress)
{
    m_progress = &progress;
    if (!m_bodyStarted)
        return;
    m_progress->bodyStarted(m_received, m_size);
    if (!isRunning())
        m_progress->finished();
}

void ArchiveFetch::onBodyStarted(qint64 received, double size)
{
    m_bodyStarted = true;
    m_size = size;
    m_received = received;
    if (m_progress)
        m_progress->bodyStarted(received, size);
    askSignature();
}

void ArchiveFetch::onProgressed(qint64 received)
{
    m_received = received;
    if (m_progress)
        m_progress->progressed(received);
}

void ArchiveFetch::onFinished()
{
    if (m_progress)
        m_progress->finished();
}

void ArchiveFetch::askSignature()
{
    if (m_signature)
        return;
    m_signature = m_services.transfer.beginFetch(
        QUrl(m_services.settings.updateServerBase + m_name + QStringLiteral(".minisig")),
        64 * 1024);
    if (!m_signature)
        return;
    connect(m_signature.get(), &SmallFetch::finished, this, [this] {
        const FetchResult fetched = m_signature->await();
        if (!fetched.outcome.ok() || !m_download)
            return;
        if (const auto size =
                Minisign::verifiedSize(m_services.settings.publicKey, fetched.body, m_name))
            m_download->limitSize(*size);
    });
}

Outcome ArchiveFetch::finish(QByteArray *digest)
{
    if (isRunning()) { // blocks without spinning: the download can only end inside an event
        QEventLoop loop;
        connect(m_download.get(), &ArchiveDownload::finished, &loop, &QEventLoop::quit);
        if (isRunning())
            loop.exec();
    }
    const DownloadResult &result = m_download->result();
    *digest = result.blake2b;
    if (!result.outcome.ok())
        return result.outcome;
    // A missing or unreadable signature is the installer's to report, with its box.
    askSignature();
    const FetchResult fetched = m_signature ? m_signature->await() : FetchResult{};
    QFile file; // read back a moment later: no need to make it durable
    if (fetched.outcome.ok() && m_signature &&
        Platform::openOwnFile(file, signaturePath(), Platform::OwnFileAccess::Replace))
        file.write(fetched.body);
    return Outcome::success();
}

void ArchiveFetch::cancel()
{
    if (m_download)
        m_download->cancel();
    m_signature.reset();
}
