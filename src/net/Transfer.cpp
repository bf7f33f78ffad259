#include "net/Transfer.h"

#include "net/ArchiveDownload.h"
#include "net/HttpRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

Transfer::Transfer(QNetworkAccessManager &network, TransferLimits limits, EventLog &log,
                   QObject *parent)
    : QObject(parent), m_network(network), m_limits(limits), m_log(log)
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

Transfer::~Transfer() = default;

std::unique_ptr<SmallFetch> Transfer::beginFetch(const QUrl &url, qint64 maxBytes,
                                                 std::optional<std::chrono::milliseconds> timeLimit)
{
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return nullptr;
    QNetworkReply *reply = m_network.get(HttpRequest::forUrl(url));
    // Held to just past the cap: against a fast server Qt would otherwise buffer far beyond it
    // before the abort that the cap triggers takes effect.
    reply->setReadBufferSize(maxBytes + 1);
    return std::make_unique<SmallFetch>(reply, timeLimit.value_or(m_limits.fetchTimeout), maxBytes,
                                        m_log);
}

FetchResult Transfer::fetch(const QUrl &url, qint64 maxBytes,
                            std::optional<std::chrono::milliseconds> timeLimit)
{
    const std::unique_ptr<SmallFetch> pending = beginFetch(url, maxBytes, timeLimit);
    if (!pending)
        return {Outcome::failure(ErrorKind::Config, QStringLiteral("Direccion no valida")), {}};
    return pending->await();
}

void Transfer::prepareArchiveConnection(const QUrl &url)
{
    // On a connection that has already carried a reply, Qt 6.4 does not always hold the next
    // reply to its read buffer size, and a disk slower than the network then fills memory with
    // the archive. A connection opened afresh, ahead of time, keeps the bound and costs no wait.
    m_network.clearConnectionCache();
    if (url.scheme() == u"https")
        m_network.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else if (url.scheme() == u"http")
        m_network.connectToHost(url.host(), quint16(url.port(80)));
}

bool Transfer::isBusy() const
{
    return std::any_of(m_downloads.cbegin(), m_downloads.cend(),
                       [](const QPointer<ArchiveDownload> &d) { return d && d->isRunning(); });
}

std::unique_ptr<ArchiveDownload> Transfer::archive(const QUrl &url, const QString &folder,
                                                   const QString &name)
{
    auto download = std::make_unique<ArchiveDownload>(m_network, m_limits, url, folder, name, m_log);
    download->leaveRoomFor(m_claim);
    m_downloads.removeAll(nullptr);
    m_downloads.append(download.get());
    connect(download.get(), &ArchiveDownload::finished, this, [this] {
        if (!isBusy())
            emit idle();
    });
    return download;
}

std::unique_ptr<RangeFetch> Transfer::ranges(const QUrl &url, QList<RangeFetch::Piece> pieces,
                                             std::optional<std::chrono::milliseconds> giveWayAfter)
{
    return std::make_unique<RangeFetch>(m_network, m_limits, url, std::move(pieces), m_log,
                                        giveWayAfter);
}
