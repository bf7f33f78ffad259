#pragma once

#include "net/TransferLimits.h"
#include "source/SourceConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The updater's two settings: read from updater.ini beside the executable, each falling back to
// the value compiled in by the build.
struct Settings
{
    // The servers' bases, tried in order: each http:// or https://, its path ending in "/"
    // (usually "/au/"), parsed once from the blank-separated setting. Empty: no server.
    QStringList bases;
    QString publicKey; // minisign base64 public key(s), space apart; empty: every archive refused
    // The most an archive may hold when its signature does not give its size.
    qint64 maxArchiveSize = TransferLimits::kDefaultMaxArchiveSize;
    // What the update source is built from: the bases parsed, the key, the bound.
    SourceConfig source() const;

    // Why a base given was not taken, quoting it; empty when it was, or none was given.
    QString refusedBase;
    // What of an oversized updater.ini was left unread; empty when all of it was read.
    QString unreadIni;

    // The start of the operator's log: this build's version, the server and the key in use.
    QString describe() const;

    static Settings compiledDefaults();
    static Settings load(const QString &applicationFolder);
    // What updater.ini holds now, as far as load() reads it (nothing when there is none): an
    // install that changed it brings settings the run must follow.
    static std::optional<QByteArray> fileState(const QString &applicationFolder);
};
