#pragma once

#include "net/RequestLog.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

class QNetworkReply;

struct FetchResult
{
    Outcome outcome;
    QByteArray body;
};

// One small file on its way (the count, a signature): the whole body, within a time limit and a
// size cap. It can be started early and collected later, so a signature travels while its
// archive downloads.
class SmallFetch : public QObject
{
    Q_OBJECT

public:
    SmallFetch(QNetworkReply *reply, std::chrono::milliseconds limit, qint64 maxBytes,
               EventLog &log = EventLog::discard(), QObject *parent = nullptr);
    ~SmallFetch() override;

    // Delivers events until the fetch has ended, then tells how it ended.
    FetchResult await();
    bool isFinished() const { return m_finished; }
    // Ends the fetch at once with what has arrived (a caller that has seen enough).
    void stop();

signals:
    void finished();

private:
    FetchResult collect();
    // The result taken, logged and announced; the reply no longer heard.
    void conclude();

    QPointer<QNetworkReply> m_reply;
    RequestLog m_requestLog;
    std::optional<FetchResult> m_result; // collected once, handed out as often as asked
    QTimer m_limit;
    qint64 m_maxBytes;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_finished = false;
};
