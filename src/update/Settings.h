#pragma once

#include "transfer/TransferLimits.h"

#include <QString>

// The updater's two settings: read from updater.ini beside the executable, each falling back to
// the value compiled in by the build.
struct Settings
{
    QString updateServerBase; // http:// or https://, path ending in "/au/"; empty: no server
    QString publicKey;        // minisign base64 public key(s), space apart; empty: all refused
    // The most an archive may hold when its signature does not give its size.
    qint64 maxArchiveSize = TransferLimits::kDefaultMaxArchiveSize;
    // Why the base given was not taken, quoting it; empty when it was, or none was given.
    QString refusedBase;
    // What of an oversized updater.ini was left unread; empty when all of it was read.
    QString unreadIni;

    // The start of the operator's log: this build's version, the server and the key in use.
    QString describe() const;

    static Settings compiledDefaults();
    static Settings load(const QString &applicationFolder);
};
