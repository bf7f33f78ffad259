#pragma once

#include "PlayersPath.h"
#include "RepeatWatch.h"
#include "ServedFetch.h"
#include "ToolOutput.h"
#include "net/DownloadResult.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

// check of an address: what the web server or CDN in front of the published folder really
// serves, fetched through the updater's own transfer code (redirects, HTTPS with the system's
// trust, the system's proxy) and checked as the updater checks it. One line per archive; a fault
// for whatever the updater would refuse or a player would miss, and warning lines for what costs
// players without stopping them: no resume, no size, a count that caches may keep.
class ServerCheck
{
public:
    // What an address serves, to compare with another address: the count, and for each archive
    // checked the BLAKE2b of its bytes and its signature's bytes (empty when it is not served).
    struct Served
    {
        QString base;
        qint64 count = -1; // -1: no count was read
        QMap<QString, QByteArray> archives;
        QMap<QString, QByteArray> signatures;
    };

    ServerCheck(ToolOutput::Lines out, ToolOutput::Progress progress, QString publicKeyText);
    ~ServerCheck();
    ServerCheck(const ServerCheck &) = delete;
    ServerCheck &operator=(const ServerCheck &) = delete;

    // address: where Num.txt and the archives are served; publishedFolder, when given, the folder
    // that should be served there.
    Outcome run(const QString &address, const QString &publishedFolder);
    // Past this the check stops, a download under way cut, with a line that says so.
    void setTimeLimit(qint64 seconds) { m_timeLimitSeconds = seconds; }
    const Served &served() const { return m_served; }

    static constexpr qint64 kDefaultTimeLimitSeconds = 4 * 3600;

private:
    Outcome checkCount(const QUrl &url, qint64 *count);
    // Every archive the count counts, one line each; false when the check stopped early (a long
    // run of missing archives, the time limit).
    bool checkCounted(const QString &base, qint64 count);
    // A few archives and signatures past the count: served ones are faults.
    void probeBeyond(const QString &base, qint64 count);
    // Success when the updater would install the archive served at url; otherwise why not.
    Outcome checkArchive(const QString &name, const QUrl &url);
    void warn(const QString &text);
    // What is left of the time limit, 0 once it is out.
    qint64 remainingMs() const;

    ToolOutput::Lines m_out;
    ToolOutput::Progress m_progress;
    QString m_publicKeyText;
    QString m_publishedFolder;
    ServedFetch m_fetch;
    QTemporaryDir m_scratch; // one download at a time, gone when its check is done
    QStringList m_warnings;  // of the archive being checked, shown after its line
    QString m_indexNote;     // after its "ok"
    QString m_indexFault;    // a line of its own after its line
    RepeatWatch m_repeats;
    PlayersPath m_path; // what a player who installed the archives so far has met
    qint64 m_timeLimitSeconds = kDefaultTimeLimitSeconds;
    QElapsedTimer m_clock;  // from the first archive on
    bool m_missing = false; // the last archive checked is not served at all
    int m_faults = 0;
    int m_warned = 0;
    QUrl m_servedFrom; // the last download's final address
    Served m_served;
};
