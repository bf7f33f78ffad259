#pragma once

#include "transfer/DownloadObserver.h"
#include "transfer/FetchedUpdate.h"
#include "update/Services.h"

#include <QObject>
#include <QString>

#include <memory>

class ArchiveDownload;
class DownloadProgress;
class SmallFetch;

// One update's archive and its signature on their way. The sequence starts the next update's
// fetch while the current one installs, so the line never waits for an install; a fetch running
// ahead shows nothing until its turn comes, and then the captions and the fill jump to where it
// has got and go on live. The signature is asked for as soon as the archive's body begins (an
// archive the server refuses costs no signature request) and, once its trusted comment checks
// out, the size it signs holds the body to exactly that.
class ArchiveFetch : public QObject, private DownloadObserver
{
    Q_OBJECT

public:
    // index counts updates from 0, as the server names their archives.
    ArchiveFetch(Services &services, double index);
    ~ArchiveFetch() override;

    const QString &name() const { return m_name; }
    void start();
    bool isRunning() const;
    // It stopped to leave a running install the room it needs, and may be started again.
    bool gaveWay() const { return !isRunning() && m_result.gaveWay; }
    // From now on the fetch drives progress, starting from where it has already got.
    void show(DownloadProgress &progress);
    // Delivers events until the archive has arrived or failed, and the signature with it.
    FetchedUpdate finish();
    // No longer wanted: the download stops and keeps its whole pieces for the next run.
    void cancel();

private:
    void bodyStarted(qint64 received, double size) override;
    void progressed(qint64 received) override;
    void finished(const DownloadResult &result) override;
    void askSignature();

    Services &m_services;
    QString m_name;
    std::unique_ptr<ArchiveDownload> m_download;
    std::unique_ptr<SmallFetch> m_signature;
    DownloadProgress *m_progress = nullptr; // set once its turn has come
    DownloadResult m_result;
    bool m_bodyStarted = false;
    double m_size = 0;
    qint64 m_received = 0;
};
