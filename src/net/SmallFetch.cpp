#include "net/SmallFetch.h"

#include "net/HttpStatus.h"

#include <QEventLoop>
#include <QNetworkReply>

SmallFetch::SmallFetch(QNetworkReply *reply, std::chrono::milliseconds limit, qint64 maxBytes,
                       EventLog &log, QObject *parent)
    : QObject(parent), m_reply(reply), m_requestLog(log, reply->url()), m_maxBytes(maxBytes)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        stop();
    });
    // The reply buffers at most a byte past the cap (see Transfer::beginFetch); what it holds
    // then tells that the body is too large.
    const auto checkSize = [this](qint64 received) {
        if (received > m_maxBytes && !m_tooLarge) {
            m_tooLarge = true;
            stop();
        }
    };
    connect(m_reply, &QNetworkReply::downloadProgress, this,
            [checkSize](qint64 received, qint64) { checkSize(received); });
    connect(m_reply, &QNetworkReply::readyRead, this,
            [this, checkSize] { checkSize(m_reply->bytesAvailable()); });
    connect(m_reply, &QNetworkReply::finished, this, &SmallFetch::conclude);
    m_finished = m_reply->isFinished();
    m_limit.start(limit);
}

// A reply still running is dropped, never aborted: the network thread may have sent it an
// error already (a 404 whose body runs past the cap), and abort() would then be a second error,
// which Qt refuses with a warning on standard error. Deleting it ends its request all the same.
SmallFetch::~SmallFetch()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
}

void SmallFetch::stop()
{
    if (!m_finished)
        conclude();
}

void SmallFetch::conclude()
{
    m_finished = true;
    m_limit.stop();
    m_reply->disconnect(this);
    const FetchResult &result = *(m_result = collect());
    m_requestLog.ended(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                       result.outcome.ok() ? result.body.size() : m_reply->bytesAvailable(),
                       result.outcome);
    emit finished();
}

FetchResult SmallFetch::await()
{
    if (!m_finished) {
        QEventLoop loop;
        connect(this, &SmallFetch::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!m_result)
        m_result = collect();
    return *m_result;
}

FetchResult SmallFetch::collect()
{
    FetchResult result;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_timedOut)
        result.outcome = Outcome::failure(ErrorKind::Timeout, QStringLiteral("Tiempo agotado"));
    else if (m_tooLarge)
        result.outcome = Outcome::failure(ErrorKind::HttpStatus,
                                          QStringLiteral("Respuesta demasiado grande"));
    else if (m_reply->error() != QNetworkReply::NoError && !HttpStatus::isError(status))
        result.outcome = Outcome::failure(ErrorKind::Network, m_reply->errorString());
    else if (!HttpStatus::isSuccess(status))
        result.outcome = Outcome::failure(ErrorKind::HttpStatus, HttpStatus::describe(status));
    else if (const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
             !coding.isEmpty() && coding != "identity")
        result.outcome = Outcome::failure(ErrorKind::HttpStatus,
                                          QStringLiteral("Codificacion no admitida"));
    else
        result.body = m_reply->readAll();
    return result;
}
