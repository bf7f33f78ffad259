#pragma once

#include "net/TransferLimits.h"
#include "util/EventLog.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Where updates come from and what makes them trusted, as the settings give it: the servers'
// bases in the order they are tried (each http or https, ending in "/"), the publisher's key, and
// the bound for an archive whose signature gives no size. What every fetch from the bases shares
// is here too: when a base gives way, and how the operator's log says it.
struct SourceConfig
{
    QStringList bases;
    QString publicKey;
    qint64 maxArchiveSize = TransferLimits::kDefaultMaxArchiveSize;

    bool hasBaseAfter(int base) const { return base + 1 < bases.size(); }
    // The wait for base before it gives way: short while another base could answer instead;
    // none (the usual limits) for the last one.
    std::optional<std::chrono::milliseconds> giveWayAfter(int base,
                                                          const TransferLimits &limits) const;
    // The operator's log: which base served a file (said only where there is a choice), and why
    // one gave way.
    void logServed(EventLog &log, const QString &name, int base) const;
    void logGaveWay(EventLog &log, const QString &name, int base, const QString &why) const;
};
