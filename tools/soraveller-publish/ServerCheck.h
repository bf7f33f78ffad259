#pragma once

#include "RepeatWatch.h"
#include "ServedHeaders.h"
#include "ToolOutput.h"
#include "transfer/DownloadResult.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkRequest;
class Transfer;

// check of an address: what the web server or CDN in front of the published folder really
// serves, fetched through the updater's own transfer code (redirects, HTTPS with the system's
// trust, the system's proxy) and checked as the updater checks it. One line per archive; a fault
// for whatever the updater would refuse or a player would miss, and warning lines for what costs
// players without stopping them: no resume, no size, a count that caches may keep.
class ServerCheck
{
public:
    ServerCheck(ToolOutput::Lines out, ToolOutput::Progress progress, QString publicKeyText);
    ~ServerCheck();
    ServerCheck(const ServerCheck &) = delete;
    ServerCheck &operator=(const ServerCheck &) = delete;

    // address: where Num.txt and the archives are served; publishedFolder, when given, the folder
    // that should be served there.
    Outcome run(const QString &address, const QString &publishedFolder);
    // Past this the check stops before the next archive, with a line that says so.
    void setTimeLimit(qint64 seconds) { m_timeLimitSeconds = seconds; }

    static constexpr qint64 kDefaultTimeLimitSeconds = 4 * 3600;

private:
    // One small response whole, with what it came with.
    struct Reply
    {
        Outcome outcome;
        int status = 0;
        QByteArray body;
        ServedHeaders::Headers headers;
    };
    // wantedStatus, when given: an answer with another status is cut off at its headers.
    Reply get(const QNetworkRequest &request, qint64 maxBytes, int wantedStatus = 0);

    Outcome checkCount(const QUrl &url, qint64 *count);
    // Every archive the count counts, one line each; false when the check stopped early (a long
    // run of missing archives, the time limit).
    bool checkCounted(const QString &base, qint64 count);
    // A few archives and signatures past the count: served ones are faults.
    void probeBeyond(const QString &base, qint64 count);
    // Success when the updater would install the archive served at url; otherwise why not.
    Outcome checkArchive(const QString &name, const QUrl &url);
    // The archive at url into the scratch folder as name, held to limit bytes, as the updater
    // downloads it.
    DownloadResult download(const QString &name, const QUrl &url, qint64 limit);
    // The archive's index as served, against the archive downloaded to path: a note when there
    // is none, a fault line when it does not verify.
    void checkIndex(const QString &name, const QUrl &url, const QString &path);
    // What the download and the signature fetched beside it tell before the archive is read.
    Outcome judgeResponses(const DownloadResult &result, const Reply &signature,
                           std::optional<qint64> signedSize);
    // Success when the server sends the published folder's own archive and signature.
    Outcome compareWithFolder(const QString &name, const QString &downloaded,
                              const QByteArray &servedBlake2b, const QByteArray &signature);
    // Warnings from the download's response and a ranged request like a resume's.
    void warnAboutResponse(const QString &name, const QString &downloaded);
    void warn(const QString &text);

    ToolOutput::Lines m_out;
    ToolOutput::Progress m_progress;
    QString m_publicKeyText;
    QString m_publishedFolder;
    QNetworkAccessManager m_network;
    std::unique_ptr<Transfer> m_transfer;
    QTemporaryDir m_scratch; // one download at a time, gone when its check is done
    QStringList m_warnings;  // of the archive being checked, shown after its line
    QString m_indexNote;     // after its "ok"
    QString m_indexFault;    // a line of its own after its line
    RepeatWatch m_repeats;
    qint64 m_timeLimitSeconds = kDefaultTimeLimitSeconds;
    bool m_missing = false; // the last archive checked is not served at all
    int m_faults = 0;
    int m_warned = 0;
    // The last download's response.
    QUrl m_servedFrom;
    ServedHeaders::Headers m_servedHeaders;
};
