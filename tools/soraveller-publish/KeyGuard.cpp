/*
 * Decides whether a key may sign in a server folder, by comparing its id with the one the folder's
 * signatures name. The folder must have been read before, and nothing is written here: the answer
 * is success or the message for the operator.
 */
#include "KeyGuard.h"

#include "ServerFolder.h"
#include "formats/Minisign.h"
#include "source/ServerLayout.h"

namespace KeyGuard {

Outcome check(const ServerFolder &folder, const QString &secretKeyPath, const QByteArray &keyId,
              qint64 besides, bool newKey)
{
    const QByteArray folderKey = folder.signingKeyId(besides);
    const QString ours = Minisign::keyIdText(keyId);
    // A folder without a signing key accepts whichever key comes, with or without newKey. Past
    // this line the ids are either equal with newKey given, or different, and the two tests below
    // tell these apart.
    if (folderKey.isEmpty() || (folderKey == keyId && !newKey))
        return Outcome::success();
    const QString theirs = Minisign::keyIdText(folderKey);
    const QString from =
        ServerLayout::signatureName(ServerLayout::archiveName(double(folder.keyFrom())));
    if (folderKey == keyId)
        return Outcome::failure(
            ErrorKind::Config,
            QStringLiteral("--new-key, but %1 is the key the folder already uses (key id "
                           "%2, in %3): leave --new-key out. Nothing was changed")
                .arg(secretKeyPath, ours, from));
    if (newKey)
        return Outcome::success();
    return Outcome::failure(
        ErrorKind::Config,
        QStringLiteral("%1 has key id %2, but the folder's archives are signed with key id "
                       "%3 (%4): players whose updater trusts %3 alone would stop at this "
                       "update for good. Sign with the folder's own key; to move players "
                       "to a new key, follow \"Changing the key\" in docs/operators.md and give "
                       "--new-key. Nothing was changed")
            .arg(secretKeyPath, ours, theirs, from));
}

} // namespace KeyGuard
