#pragma once

#include "transfer/TransferLimits.h"

#include <QString>
#include <QStringList>

// Where updates come from and what makes them trusted, as the settings give it: the servers'
// bases in the order they are tried (each http or https, ending in "/"), the publisher's key, and
// the bound for an archive whose signature gives no size.
struct SourceConfig
{
    QStringList bases;
    QString publicKey;
    qint64 maxArchiveSize = TransferLimits::kDefaultMaxArchiveSize;
};
