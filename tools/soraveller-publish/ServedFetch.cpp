#include "ServedFetch.h"

#include "net/ArchiveDownload.h"
#include "net/DownloadObserver.h"
#include "net/SmallFetch.h"
#include "net/Transfer.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <limits>

namespace {

// Room past a small fetch's cap, so that an answer too long shows as one and is cut off.
constexpr qint64 kReadSlack = 64 * 1024;

// One download followed to its end: its progress to the operator's line, its result kept, and
// the wait over when it has finished.
class DownloadFollower : public DownloadObserver
{
public:
    DownloadFollower(const ToolOutput::Progress &progress, QString what)
        : m_progress(progress), m_what(std::move(what))
    {
    }

    void bodyStarted(qint64 received, double size) override
    {
        m_total = qint64(size);
        progressed(received);
    }
    void progressed(qint64 received) override
    {
        if (m_progress)
            m_progress(m_what, received, m_total);
    }
    void finished(const DownloadResult &result) override
    {
        m_result = result;
        m_loop.quit();
    }

    DownloadResult follow(ArchiveDownload &download)
    {
        download.observe(*this, &m_loop);
        download.start();
        if (download.isRunning())
            m_loop.exec();
        return m_result;
    }

private:
    const ToolOutput::Progress &m_progress;
    QString m_what;
    qint64 m_total = 0;
    QEventLoop m_loop;
    DownloadResult m_result;
};

} // namespace

ServedFetch::ServedFetch(ToolOutput::Progress progress)
    : m_progress(std::move(progress)), m_transfer(std::make_unique<Transfer>(m_network))
{
}

ServedFetch::~ServedFetch() = default;

ServedFetch::Reply ServedFetch::get(const QNetworkRequest &request, qint64 maxBytes,
                                    int wantedStatus)
{
    // The reply stays until the fetch that holds it goes, so its status and headers can be read.
    QNetworkReply *reply = m_network.get(request);
    // Held to little more than the most that is wanted: otherwise a fast server fills memory
    // with a long answer before the fetch gets to cut it off.
    reply->setReadBufferSize(maxBytes + kReadSlack);
    SmallFetch fetch(reply, m_transfer->limits().fetchTimeout, maxBytes);
    if (wantedStatus != 0) {
        QObject::connect(
            reply, &QNetworkReply::metaDataChanged, &fetch, [&fetch, reply, wantedStatus] {
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() !=
                    wantedStatus)
                    fetch.stop();
            });
    }
    const FetchResult fetched = fetch.await();
    Reply out;
    out.outcome = fetched.outcome;
    out.body = fetched.body;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.headers = reply->rawHeaderPairs();
    return out;
}

DownloadResult ServedFetch::download(const QString &name, const QUrl &url, const QString &folder,
                                     qint64 limit, qint64 withinMs)
{
    m_transfer->prepareArchiveConnection(url);
    const std::unique_ptr<ArchiveDownload> download = m_transfer->archive(url, folder, name);
    download->limitSize(limit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, download.get(), &ArchiveDownload::cancel);
    // A QTimer waits at most about 24 days; a longer limit is no limit in practice.
    if (withinMs < std::numeric_limits<int>::max())
        deadline.start(int(withinMs));
    DownloadFollower follower(m_progress, QStringLiteral("downloading ") + name);
    return follower.follow(*download);
}

void ServedFetch::freshConnection(const QUrl &url)
{
    m_transfer->prepareArchiveConnection(url);
}
