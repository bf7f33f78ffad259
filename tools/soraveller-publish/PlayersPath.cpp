/*
 * Follows a player through the published updates and says at which one that player would stop.
 * Each admit judges an archive by the state the earlier ones left, then adds its own part, so the
 * calls must come in the order of publication.
 */
#include "PlayersPath.h"

#include "HistoryFold.h"
#include "ShippedSettings.h"
#include "formats/Minisign.h"
#include "source/ServerLayout.h"

#include <QStringList>

Outcome PlayersPath::admit(double index, const QString &archivePath, const QByteArray &signerKeyId)
{
    const QString name = ServerLayout::archiveName(index);
    // Players who installed an updater.ini trust the keys it lists, and no other.
    if (m_playersKeys && !signerKeyId.isEmpty() && !m_playersKeys->contains(signerKeyId)) {
        QStringList listed;
        for (const QByteArray &id : std::as_const(*m_playersKeys))
            listed << Minisign::keyIdText(id);
        return Outcome::failure(
            ErrorKind::Signature,
            QStringLiteral("signed with key id %1, but the updater.ini of %2 lists key id(s) %3: "
                           "players who installed that stop here. Publish an update signed with "
                           "one of those keys whose updater.ini lists this one too")
                .arg(Minisign::keyIdText(signerKeyId), m_keysFrom,
                     listed.join(QStringLiteral(", "))));
    }
    // Held against the updates before it that players get past, as add holds a new one.
    if (const auto names = m_foldsCleanly ? std::nullopt : HistoryFold::namesOf(archivePath)) {
        const FinalState::Update update{index, *names};
        if (const auto clash = HistoryFold::next(&m_history, update))
            return Outcome::failure(ErrorKind::Archive, HistoryFold::explain(*clash));
    }
    ShippedSettings shipped;
    // An archive without an updater.ini, or whose settings cannot be read here, leaves the trusted
    // keys as they were.
    if (!ShippedSettings::read(archivePath, &shipped).ok() || !shipped.shipsIni())
        return Outcome::success();
    if (const QString fault = shipped.baseFault(); !fault.isEmpty())
        return Outcome::failure(ErrorKind::Config, fault);
    // Replaced, not merged, and only after this archive's signer was judged by the older list. If
    // update 3 is signed with A and lists only B, it passes under A, and update 4 must be signed
    // with B.
    m_playersKeys = shipped.keyIds();
    m_keysFrom = name;
    return Outcome::success();
}
