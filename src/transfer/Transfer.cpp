/*
 * Makes the program's HTTP requests, all built by request() so that they share the same redirect
 * and cache rules. fetch() holds its caller in a local event loop until the reply finishes, fails
 * or is aborted, then sorts the result into an Outcome. startArchive() replaces the current
 * ArchiveDownload and passes its finished() on as idle().
 */
#include "Transfer.h"

#include "ArchiveDownload.h"
#include "HttpStatus.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

Transfer::Transfer(QNetworkAccessManager &network, TransferLimits limits, QObject *parent)
    : QObject(parent), m_network(network), m_limits(limits)
{
    // Covers requests made on this shared manager that do not set a policy of their own.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

Transfer::~Transfer() = default;

QNetworkRequest Transfer::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // An intermediate cache must not hand back an old count or an old archive.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Soraveller/1.0"));
    return request;
}

FetchResult Transfer::fetch(const QUrl &url, qint64 maxBytes)
{
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return {Outcome::failure(ErrorKind::Config, QStringLiteral("Direccion no valida")), {}};

    QNetworkReply *reply = m_network.get(request(url));
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;
    // The loop is the context object of these lambdas, so the connections end with it and cannot
    // touch the locals they capture after fetch() returns.
    connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        // A body of exactly maxBytes passes; the flag keeps further progress signals from aborting
        // again.
        if (received > maxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Started once and not renewed by progress, so it bounds the whole fetch, however steadily
    // bytes arrive.
    limit.start(m_limits.fetchTimeout);
    // A reply already finished would not emit finished() again to end the loop.
    if (!reply->isFinished())
        loop.exec();

    FetchResult result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Our own aborts also leave an error on the reply, so the two flags are tested first. Qt
    // reports a 404 as an error too; the status check lets it through to be described as an HTTP
    // failure rather than a network one.
    if (timedOut)
        result.outcome = Outcome::failure(ErrorKind::Timeout, QStringLiteral("Tiempo agotado"));
    else if (tooLarge)
        result.outcome = Outcome::failure(ErrorKind::HttpStatus,
                                          QStringLiteral("Respuesta demasiado grande"));
    else if (reply->error() != QNetworkReply::NoError && !HttpStatus::isError(status))
        result.outcome = Outcome::failure(ErrorKind::Network, reply->errorString());
    else if (!HttpStatus::isSuccess(status))
        result.outcome = Outcome::failure(ErrorKind::HttpStatus, HttpStatus::describe(status));
    else
        result.body = reply->readAll();
    reply->deleteLater();
    return result;
}

bool Transfer::isBusy() const
{
    // m_current is a QPointer, which turns null once the download is deleted.
    return m_current && m_current->isRunning();
}

ArchiveDownload *Transfer::startArchive(const QUrl &url, const QString &folder, UpdateView &view)
{
    if (m_current)
        m_current->deleteLater();
    // On a reused connection Qt 6.4 does not always hold the reply to its read buffer size, and
    // a disk slower than the network then fills memory with the archive: start afresh.
    m_network.clearConnectionCache();
    m_current = new ArchiveDownload(m_network, *this, view, folder, this);
    // Connected before start(), so that even an immediate finish is passed on.
    connect(m_current, &ArchiveDownload::finished, this, &Transfer::idle);
    m_current->start(url);
    return m_current;
}
