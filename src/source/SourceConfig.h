#pragma once

#include "net/TransferLimits.h"
#include "util/EventLog.h"

#include <QString>
#include <QStringList>

// Where updates come from and what makes them trusted, as the settings give it: the servers'
// bases in the order they are tried (each http or https, ending in "/"), the publisher's key, and
// the bound for an archive whose signature gives no size, and how the operator's log names the
// base that served a file or gave way (BaseOrder says when).
struct SourceConfig
{
    QStringList bases;
    QString publicKey;
    qint64 maxArchiveSize = TransferLimits::kDefaultMaxArchiveSize;

    // The operator's log: which base served a file (said only where there is a choice), and why
    // one gave way.
    void logServed(EventLog &log, const QString &name, int base) const;
    void logGaveWay(EventLog &log, const QString &name, int base, const QString &why) const;
};
