#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What an archive ships of the updater itself: an updater.ini, which every player who installs
// the update reads from then on, and the updater's executable. An updater.ini without a server,
// with a base the updater does not take, or without the keys that sign the updates that follow
// cuts players off for good, so it is read here as the player will read it.
class ShippedSettings
{
public:
    // The archive's entries at the game folder's top that the updater reads or runs, found
    // whatever their case and normal form; the updater.ini's first MiB. Nothing found is no
    // failure; an archive that cannot be read is (the pre-scan says why).
    static Outcome read(const QString &archivePath, ShippedSettings *shipped);

    bool shipsIni() const { return !m_iniName.isEmpty(); }
    QString iniName() const { return m_iniName; }
    // The entries that replace the updater's executable ("soraveller", "soraveller.exe").
    QStringList updaters() const { return m_updaters; }
    // The bases and key ids (as the stock tool prints them) players take from the updater.ini.
    QStringList bases() const { return m_bases; }
    QList<QByteArray> keyIds() const { return m_keyIds; }

    // Why players who install it would be cut off: no base, a base that is not http(s), no key;
    // empty when none of that. Said for the operator, with what the line must hold.
    QString baseFault() const;
    // Why the keys it lists would stop players at the next update signed with keyId; empty when
    // it lists keyId (or ships no updater.ini). role names the key in the sentence.
    QString keyFault(const QByteArray &keyId, const QString &role) const;

    // The line add prints: what players take from the update, when it ships any of it.
    QStringList notes() const;

private:
    QString m_iniName;
    QStringList m_updaters;
    QStringList m_bases;
    QString m_refusedBase;
    QString m_keyText;
    QList<QByteArray> m_keyIds;
};
