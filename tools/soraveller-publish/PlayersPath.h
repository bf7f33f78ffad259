#pragma once

#include "update/FinalState.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What a player who installed every published update one by one has met so far, for check of a
// folder and of an address alike: the names the updates wrote, as the catch-up folds them, and
// the keys the last updater.ini an update shipped makes players trust. Each archive is held
// against that in order; one players would stop at is said why, and left out of what follows.
class PlayersPath
{
public:
    // The archive at archivePath, published as update index and signed by signerKeyId, after
    // those admitted before it: success, or why every player stops at it.
    Outcome admit(double index, const QString &archivePath, const QByteArray &signerKeyId);
    // Every archive to come is known to fold with the others (so with any of them): no clash
    // need be looked for archive by archive.
    void foldsCleanly() { m_foldsCleanly = true; }

private:
    QList<FinalState::Update> m_history;
    std::optional<QList<QByteArray>> m_playersKeys;
    QString m_keysFrom; // the archive that shipped them
    bool m_foldsCleanly = false;
};
