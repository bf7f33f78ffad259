#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>

class ArchiveDownload;
class SmallFetch;
class QNetworkAccessManager;
class QNetworkRequest;
class UpdateView;

struct TransferLimits
{
    std::chrono::milliseconds fetchTimeout{30000}; // whole count or signature fetch
    std::chrono::milliseconds stallTimeout{60000}; // no byte of an archive for this long
};

struct FetchResult
{
    Outcome outcome;
    QByteArray body;
};

// The program's HTTP side: the count and signature fetches, and one archive download at a time.
// Redirects are followed, but never from https to http; the system's proxy and certificates apply.
class Transfer : public QObject
{
    Q_OBJECT

public:
    explicit Transfer(QNetworkAccessManager &network, TransferLimits limits = {},
                      QObject *parent = nullptr);
    ~Transfer() override;

    const TransferLimits &limits() const { return m_limits; }
    QNetworkRequest request(const QUrl &url) const;

    // Fetches a small file whole, delivering events while it waits; a non-success status, a
    // body over maxBytes or the time limit make it a failure.
    FetchResult fetch(const QUrl &url, qint64 maxBytes = 1 << 20);
    // The same, started now and collected later with SmallFetch::await(); null for an address
    // that is not http or https.
    std::unique_ptr<SmallFetch> beginFetch(const QUrl &url, qint64 maxBytes = 1 << 20);

    // Opens a fresh connection for the next archive while other work goes on; see the .cpp.
    void prepareArchiveConnection(const QUrl &url);

    // True while an archive request is still under way.
    bool isBusy() const;
    // Starts the download of an archive into folder, driving the view's progress. The returned
    // download reports through its finished() signal; it belongs to the Transfer.
    ArchiveDownload *startArchive(const QUrl &url, const QString &folder, UpdateView &view);

signals:
    void idle();

private:
    QNetworkAccessManager &m_network;
    TransferLimits m_limits;
    QPointer<ArchiveDownload> m_current;
};
