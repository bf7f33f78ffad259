/*
 * Writes to the log which base served a file or gave way, naming it through EventLog::address;
 * base must be a valid index into bases.
 */
#include "source/SourceConfig.h"

#include <QUrl>

void SourceConfig::logServed(EventLog &log, const QString &name, int base) const
{
    if (bases.size() > 1)
        log.record(QStringLiteral("%1: served by %2").arg(name, EventLog::address(QUrl(bases[base]))));
}

void SourceConfig::logGaveWay(EventLog &log, const QString &name, int base,
                              const QString &why) const
{
    log.record(
        QStringLiteral("%1: %2 gave way: %3").arg(name, EventLog::address(QUrl(bases[base])), why));
}
