#pragma once

#include "net/RangeFetch.h"
#include "net/SmallFetch.h"
#include "net/TransferLimits.h"
#include "util/EventLog.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class ArchiveDownload;
class QNetworkAccessManager;
class SpaceClaim;

// The program's HTTP side: the count and signature fetches, and one archive download at a time.
// Redirects are followed, but never from https to http; the system's proxy and certificates apply.
class Transfer : public QObject
{
    Q_OBJECT

public:
    explicit Transfer(QNetworkAccessManager &network, TransferLimits limits = {},
                      EventLog &log = EventLog::discard(), QObject *parent = nullptr);
    ~Transfer() override;

    const TransferLimits &limits() const { return m_limits; }

    // Fetches a small file whole, delivering events while it waits; a non-success status, a
    // body over maxBytes or the time limit make it a failure.
    // timeLimit, when given, stands for the usual fetch limit.
    FetchResult fetch(const QUrl &url, qint64 maxBytes = 1 << 20,
                      std::optional<std::chrono::milliseconds> timeLimit = {});
    // The same, started now and collected later with SmallFetch::await(); null for an address
    // that is not http or https.
    std::unique_ptr<SmallFetch> beginFetch(const QUrl &url, qint64 maxBytes = 1 << 20,
                                           std::optional<std::chrono::milliseconds> timeLimit = {});

    // Opens a fresh connection for the next archive while other work goes on; see the .cpp.
    void prepareArchiveConnection(const QUrl &url);

    // True while an archive request is still under way.
    bool isBusy() const;
    // The download of an archive into folder, not yet started: the caller connects to its
    // reports, then calls start(). Several may run at once (one ahead of the other).
    // name is the archive's file name in folder.
    std::unique_ptr<ArchiveDownload> archive(const QUrl &url, const QString &folder,
                                             const QString &name);
    // Adjacent pieces of the file at url, in one range request, not yet run (RangeFetch::run).
    std::unique_ptr<RangeFetch> ranges(
        const QUrl &url, QList<RangeFetch::Piece> pieces,
        std::optional<std::chrono::milliseconds> giveWayAfter = std::nullopt);
    // The install whose room every archive download from now on leaves free; none: nullptr.
    void leaveRoomFor(const SpaceClaim *claim) { m_claim = claim; }

signals:
    void idle();

private:
    QNetworkAccessManager &m_network;
    TransferLimits m_limits;
    EventLog &m_log;
    const SpaceClaim *m_claim = nullptr;
    QList<QPointer<ArchiveDownload>> m_downloads; // those handed out and not yet destroyed
};
