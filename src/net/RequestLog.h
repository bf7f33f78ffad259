#pragma once

#include "util/EventLog.h"
#include "util/Outcome.h"

#include <QElapsedTimer>
#include <QUrl>

// One line in the operator's log for one HTTP request: address (without any user or password
// it may hold), status, bytes, duration, and how it ended.
class RequestLog
{
public:
    RequestLog(EventLog &log, QUrl url) : m_log(log), m_url(std::move(url)) { m_clock.start(); }

    void resumedFrom(qint64 offset) { m_resumedFrom = offset; }
    void ended(int status, qint64 bytes, const Outcome &outcome);

private:
    EventLog &m_log;
    QUrl m_url;
    QElapsedTimer m_clock;
    qint64 m_resumedFrom = 0;
};
