#pragma once

#include <QNetworkRequest>
#include <QUrl>

namespace HttpRequest {

// Every request the program sends: no cached answer, redirects only as safe as the address.
QNetworkRequest forUrl(const QUrl &url);

} // namespace HttpRequest
