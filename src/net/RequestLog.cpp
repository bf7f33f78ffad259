/*
 * Builds and records the line for one request, its duration counted from the object's
 * construction, where m_clock starts.
 */
#include "net/RequestLog.h"

void RequestLog::ended(int status, qint64 bytes, const Outcome &outcome)
{
    QString line = QStringLiteral("GET %1").arg(EventLog::address(m_url));
    if (m_resumedFrom > 0)
        line += QStringLiteral(" (resumed from byte %1)").arg(m_resumedFrom);
    line += QStringLiteral(": status %1, %2 bytes, %3 ms")
                .arg(status)
                .arg(bytes)
                .arg(m_clock.elapsed());
    // A success may carry a message too, which then stands in place of "ok".
    if (!outcome.ok())
        line += QStringLiteral(", failed: ") + outcome.message;
    else
        line += outcome.message.isEmpty() ? QStringLiteral(", ok") : QStringLiteral(", ") + outcome.message;
    m_log.record(line);
}
