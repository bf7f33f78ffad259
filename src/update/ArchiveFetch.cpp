#include "update/ArchiveFetch.h"

#include "transfer/ArchiveDownload.h"
#include "transfer/ServerLayout.h"
#include "transfer/SmallFetch.h"
#include "transfer/Transfer.h"
#include "transfer/signature/Minisign.h"
#include "update/DownloadProgress.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

namespace {

// A signature is a few lines; this only bounds what a hostile server can make us hold.
constexpr qint64 kSignatureBytes = 64 * 1024;

} // namespace

ArchiveFetch::ArchiveFetch(Services &services, double index)
    : m_services(services), m_name(ServerLayout::archiveName(index))
{
}

ArchiveFetch::~ArchiveFetch() = default;

void ArchiveFetch::start()
{
    // Earlier versions kept the signature beside its archive; whatever stands there now is
    // neither read nor followed, and goes.
    QFile::remove(QDir(m_services.applicationFolder).filePath(ServerLayout::signatureName(m_name)));
    m_download = m_services.transfer.archive(
        ServerLayout::addressOf(m_services.settings.updateServerBase, m_name),
        m_services.applicationFolder);
    // The configured bound is for archives whose signature gives no size: a signed size larger
    // than it is honoured, so the body waits for the signature rather than fail at the bound.
    m_download->limitSize(m_services.settings.maxArchiveSize);
    m_download->awaitSignedSize();
    m_download->observe(*this, this);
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
        m_progress->finished(m_result);
}

void ArchiveFetch::bodyStarted(qint64 received, double size)
{
    m_bodyStarted = true;
    m_size = size;
    m_received = received;
    if (m_progress)
        m_progress->bodyStarted(received, size);
    askSignature();
}

void ArchiveFetch::progressed(qint64 received)
{
    m_received = received;
    if (m_progress)
        m_progress->progressed(received);
}

void ArchiveFetch::finished(const DownloadResult &result)
{
    m_result = result;
    if (m_progress)
        m_progress->finished(result);
}

void ArchiveFetch::askSignature()
{
    if (m_signature)
        return;
    m_signature = m_services.transfer.beginFetch(
        ServerLayout::addressOf(m_services.settings.updateServerBase,
                                ServerLayout::signatureName(m_name)),
        kSignatureBytes);
    if (!m_signature) {
        m_download->keepBound();
        return;
    }
    connect(m_signature.get(), &SmallFetch::finished, this, [this] {
        const FetchResult fetched = m_signature->await();
        if (!m_download)
            return;
        const auto size = fetched.outcome.ok() ? Minisign::verifiedSize(
                                                     m_services.settings.publicKey, fetched.body,
                                                     m_name)
                                               : std::nullopt;
        if (size)
            m_download->limitSize(*size);
        else
            m_download->keepBound();
    });
}

FetchedUpdate ArchiveFetch::finish()
{
    if (isRunning()) { // blocks without spinning: the download can only end inside an event
        QEventLoop loop;
        connect(m_download.get(), &ArchiveDownload::finished, &loop, &QEventLoop::quit);
        if (isRunning())
            loop.exec();
    }
    FetchedUpdate update{m_result.outcome, m_name, m_result.filePath, m_result.blake2b, {}};
    if (!update.outcome.ok())
        return update;
    // A missing or unreadable signature is the installer's to report, with its box.
    askSignature();
    const FetchResult fetched = m_signature ? m_signature->await() : FetchResult{};
    if (fetched.outcome.ok() && m_signature)
        update.signature = fetched.body;
    return update;
}

void ArchiveFetch::cancel()
{
    if (m_download)
        m_download->cancel();
    m_signature.reset();
}
