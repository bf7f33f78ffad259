#pragma once

#include "net/DownloadObserver.h"
#include "source/BaseOrder.h"
#include "source/FetchedUpdate.h"

#include <QObject>
#include <QString>

#include <memory>

class ArchiveDownload;
class SmallFetch;
class Transfer;

// One update's archive and its signature on their way, from the first base that serves them
// whole and authentic. The signature is asked for as soon as the archive's body begins (an archive
// the server refuses costs no signature request) and, once its trusted comment checks out, the
// size it signs holds the body to exactly that. A fetch may run ahead of its turn: it reports to
// nobody until shown, and then the observer jumps to where it has got and goes on live.
//
// The bases take their turns by the source's one fail-over rule (BaseOrder), which also logs
// which base served and why one gave way. A base that refuses, errs or stalls gives way to the
// next one, where the .part resumes only under the same validator (If-Range) and within the size
// the new signature gives; one that serves an archive or a signature that does not verify gives
// way once the archive's bytes are removed. With one base, nothing is checked here that the
// install does not check itself.
class UpdateFetch : public QObject, private DownloadObserver
{
    Q_OBJECT

public:
    // turns: the bases, in the order this archive asks them.
    UpdateFetch(Transfer &transfer, BaseOrder::Turns turns, QString name, QString folder);
    ~UpdateFetch() override;

    const QString &name() const { return m_name; }
    void start();
    bool isRunning() const;
    // It stopped to leave a running install the room it needs, and may be started again.
    bool gaveWay() const;
    // From now on the fetch reports to observer, starting from where it has already got.
    void show(DownloadObserver &observer);
    // Delivers events until the archive has arrived, from some base, or every base has failed.
    FetchedUpdate finish();
    // No longer wanted: the download stops and keeps its whole pieces for the next run.
    void cancel();

private:
    // The download from the base whose turn it is.
    void startOnTurn();
    void bodyStarted(qint64 received, double size) override;
    void progressed(qint64 received) override;
    void finished(const DownloadResult &result) override;
    void askSignature();
    void waitForDownload();
    // Why the archive from this base is not the publisher's; empty when it is, or when the
    // install is the one to say (no key, or no other base to try).
    QString untrusted(const FetchedUpdate &update) const;
    void giveWay(const QString &why);

    Transfer &m_transfer;
    BaseOrder::Turns m_turns;
    const SourceConfig &m_config; // the turns' own, alive as long as they are
    QString m_name;
    QString m_folder;
    std::unique_ptr<ArchiveDownload> m_download;
    std::unique_ptr<SmallFetch> m_signature;
    DownloadObserver *m_observer = nullptr; // set once its turn has come
    DownloadResult m_result;
    bool m_bodyStarted = false;
    double m_size = 0;
    qint64 m_received = 0;
};
