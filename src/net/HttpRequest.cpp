#include "net/HttpRequest.h"

#include <QByteArray>

namespace HttpRequest {

QNetworkRequest forUrl(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // An intermediate cache must not hand back an old count or an old archive.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    // Bodies as they are: a compressed archive would be inflated by Qt past every size check.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Soraveller/1.0"));
    return request;
}

} // namespace HttpRequest
