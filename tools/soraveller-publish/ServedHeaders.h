#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What a response's headers promise the updater and the caches between it and the server.
namespace ServedHeaders {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A header's value, its name matched without regard to case; repeated headers joined by ", ".
QByteArray value(const Headers &headers, const QByteArray &name);
// What the updater keeps to guard a resumed download: a strong ETag, else Last-Modified.
QByteArray strongValidator(const Headers &headers);
// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"); invalid when it is not one.
QDateTime httpDate(const QByteArray &text);

// How long, in seconds, a shared cache may go on answering with its copy of the response without
// asking the server, as the headers allow: s-maxage, max-age, Expires against Date, or, with no
// explicit freshness, the customary tenth of the time since Last-Modified. Nothing when the
// headers give no ground for keeping a copy at all. basis names the header that decided it.
// now stands in for a missing Date.
std::optional<qint64> sharedCacheLifetime(const Headers &headers, const QDateTime &now,
                                          QString *basis = nullptr);

// For the count: a cache that may keep it longer than 5 minutes holds a new update back from
// players for as long. What to say of it, or empty.
QString countKeptTooLong(const Headers &headers, const QDateTime &now);

} // namespace ServedHeaders
