#pragma once

#include "ServedHeaders.h"
#include "ToolOutput.h"
#include "net/DownloadResult.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkRequest;
class Transfer;

// The check of an address fetches through the updater's own transfer code: small files whole
// with their status and headers, archives as the updater downloads them. Not through the
// player's UpdateSource: that one hides what an operator must see (it gives way to another base,
// keeps no status or headers, stops at the first fault), while the check reports each response
// as served and goes on past faults. It asks for an archive's signature before the archive, so
// the signed size bounds the download from its first byte; the player asks once the body begins.
class ServedFetch
{
public:
    // One small response whole, with what it came with.
    struct Reply
    {
        Outcome outcome;
        int status = 0;
        QByteArray body;
        ServedHeaders::Headers headers;
    };

    explicit ServedFetch(ToolOutput::Progress progress);
    ~ServedFetch();
    ServedFetch(const ServedFetch &) = delete;
    ServedFetch &operator=(const ServedFetch &) = delete;

    // wantedStatus, when given: an answer with another status is cut off at its headers.
    Reply get(const QNetworkRequest &request, qint64 maxBytes, int wantedStatus = 0);
    // The archive at url into folder as name, held to limit bytes, as the updater downloads it;
    // cancelled (ErrorKind::Cancelled) when it takes longer than withinMs.
    DownloadResult download(const QString &name, const QUrl &url, const QString &folder,
                            qint64 limit, qint64 withinMs);
    // A ranged request goes on a fresh connection, as an archive's does: the read bound holds.
    void freshConnection(const QUrl &url);

private:
    ToolOutput::Progress m_progress;
    QNetworkAccessManager m_network;
    std::unique_ptr<Transfer> m_transfer;
};
