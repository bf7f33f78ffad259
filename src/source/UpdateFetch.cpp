#include "source/UpdateFetch.h"

#include "formats/Minisign.h"
#include "net/ArchiveDownload.h"
#include "net/SmallFetch.h"
#include "net/Transfer.h"
#include "source/ServerLayout.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

namespace {

// A signature is a few lines; this only bounds what a hostile server can make us hold.
constexpr qint64 kSignatureBytes = 64 * 1024;

// The failures that say something of the base rather than of this computer.
bool baseAtFault(const DownloadResult &result)
{
    if (result.gaveWay)
        return false;
    switch (result.outcome.kind) {
    case ErrorKind::Network:
    case ErrorKind::HttpStatus:
    case ErrorKind::Timeout:
    case ErrorKind::Archive:
        return true;
    default:
        return false;
    }
}

} // namespace

UpdateFetch::UpdateFetch(Transfer &transfer, BaseOrder::Turns turns, QString name, QString folder)
    : m_transfer(transfer), m_turns(std::move(turns)), m_config(m_turns.config()),
      m_name(std::move(name)), m_folder(std::move(folder))
{
}

UpdateFetch::~UpdateFetch() = default;

void UpdateFetch::start()
{
    // Earlier versions kept the signature beside its archive; whatever stands there now is
    // neither read nor followed, and goes.
    QFile::remove(QDir(m_folder).filePath(ServerLayout::signatureName(m_name)));
    startOnTurn();
}

void UpdateFetch::startOnTurn()
{
    m_signature.reset();
    m_bodyStarted = false;
    m_download = m_transfer.archive(ServerLayout::addressOf(m_turns.address(), m_name),
                                    m_folder, m_name);
    if (const auto limit = m_turns.wait())
        m_download->stallAfter(*limit);
    // The configured bound is for archives whose signature gives no size: a signed size larger
    // than it is honoured, so the body waits for the signature rather than fail at the bound.
    m_download->limitSize(m_config.maxArchiveSize);
    m_download->awaitSignedSize();
    m_download->observe(*this, this);
    m_download->start();
}

bool UpdateFetch::isRunning() const
{
    return m_download && m_download->isRunning();
}

bool UpdateFetch::gaveWay() const
{
    return !isRunning() && m_result.gaveWay;
}

void UpdateFetch::show(DownloadObserver &observer)
{
    m_observer = &observer;
    if (!m_bodyStarted)
        return;
    m_observer->bodyStarted(m_received, m_size);
    if (!isRunning())
        m_observer->finished(m_result);
}

void UpdateFetch::bodyStarted(qint64 received, double size)
{
    m_bodyStarted = true;
    m_size = size;
    m_received = received;
    if (m_observer)
        m_observer->bodyStarted(received, size);
    askSignature();
}

void UpdateFetch::progressed(qint64 received)
{
    m_received = received;
    if (m_observer)
        m_observer->progressed(received);
}

void UpdateFetch::finished(const DownloadResult &result)
{
    m_result = result;
    if (m_observer)
        m_observer->finished(result);
}

void UpdateFetch::askSignature()
{
    if (m_signature)
        return;
    m_signature = m_transfer.beginFetch(
        ServerLayout::addressOf(m_turns.address(), ServerLayout::signatureName(m_name)),
        kSignatureBytes, m_turns.wait());
    if (!m_signature) {
        m_download->keepBound();
        return;
    }
    connect(m_signature.get(), &SmallFetch::finished, this, [this] {
        const FetchResult fetched = m_signature->await();
        if (!m_download)
            return;
        const auto size = fetched.outcome.ok()
                              ? Minisign::verifiedSize(m_config.publicKey, fetched.body, m_name)
                              : std::nullopt;
        if (size)
            m_download->limitSize(*size);
        else
            m_download->keepBound();
    });
}

// Blocks without spinning: the download can only end inside an event.
void UpdateFetch::waitForDownload()
{
    if (!isRunning())
        return;
    QEventLoop loop;
    connect(m_download.get(), &ArchiveDownload::finished, &loop, &QEventLoop::quit);
    if (isRunning())
        loop.exec();
}

FetchedUpdate UpdateFetch::finish()
{
    for (;;) {
        waitForDownload();
        FetchedUpdate update{m_result.outcome, m_name, m_result.filePath, m_result.blake2b, {}};
        if (!update.outcome.ok()) {
            if (!m_turns.hasNext() || !baseAtFault(m_result))
                return update;
            giveWay(update.outcome.message);
            continue;
        }
        // A missing or unreadable signature is the installer's to report, with its box.
        askSignature();
        const FetchResult fetched = m_signature ? m_signature->await() : FetchResult{};
        if (fetched.outcome.ok() && m_signature)
            update.signature = fetched.body;
        const QString why = untrusted(update);
        if (why.isEmpty()) {
            m_turns.served();
            return update;
        }
        // Bytes no key vouches for are not kept for a resume elsewhere.
        QFile::remove(update.archivePath);
        giveWay(why);
    }
}

QString UpdateFetch::untrusted(const FetchedUpdate &update) const
{
    if (!m_turns.hasNext())
        return {};
    const Minisign::Verdict verdict =
        update.signature ? Minisign::verifyArchive(m_config.publicKey, update.archivePath,
                                                   *update.signature, m_name, update.blake2b)
                         : Minisign::Verdict::SignatureMissing;
    switch (verdict) {
    case Minisign::Verdict::Authentic:
    case Minisign::Verdict::NoKey:
    case Minisign::Verdict::MalformedKey:
    case Minisign::Verdict::ArchiveUnreadable:
        return {};
    default:
        return Minisign::describe(verdict);
    }
}

void UpdateFetch::giveWay(const QString &why)
{
    m_turns.giveWay(why);
    // The old download may still be sending its last report; it goes once that is done.
    if (m_download) {
        m_download->disconnect(this);
        m_download.release()->deleteLater();
    }
    startOnTurn();
}

void UpdateFetch::cancel()
{
    if (m_download)
        m_download->cancel();
    m_signature.reset();
}
