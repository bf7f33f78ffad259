#include "install/ModUnZip.h"

#include "formats/Minisign.h"
#include "install/SafeExtractor.h"
#include "util/PlayerWords.h"

#include <QFileInfo>

ModUnZip::ModUnZip(QString applicationFolder, TrustedKeys keys, WarningBox warn,
                   SpaceClaim *claim)
    : m_applicationFolder(std::move(applicationFolder)), m_keys(std::move(keys)),
      m_warn(std::move(warn)), m_claim(claim)
{
}

Outcome ModUnZip::Unzip(const FetchedUpdate &update)
{
    // The download put a plain file here; a link is not ours to follow.
    const QFileInfo archive(update.archivePath);
    if (!archive.isFile() || archive.isSymLink())
        return Outcome::failure(
            ErrorKind::Archive,
            QStringLiteral("No se encuentra el archivo %1.").arg(update.archiveName));

    const Minisign::Verdict verdict =
        update.signature
            ? m_keys.verifyArchive(update.archivePath, *update.signature, update.archiveName,
                                   update.blake2b)
            : Minisign::Verdict::SignatureMissing;
    if (verdict == Minisign::Verdict::ArchiveUnreadable)
        return Outcome::failure(ErrorKind::Archive, Minisign::describe(verdict));
    if (verdict != Minisign::Verdict::Authentic) {
        // The one failure the player is told about at once: the archive may be hostile.
        const QString why = Minisign::describe(verdict);
        if (m_warn)
            m_warn(PlayerWords::notAuthentic(why));
        // The log goes to whoever fixes the server: which key signed, and which one is trusted.
        const QString keys = verdict == Minisign::Verdict::OtherKey
                                 ? m_keys.keyIdsApart(*update.signature)
                                 : QString();
        return Outcome::failure(ErrorKind::Signature,
                                keys.isEmpty() ? why : why + QStringLiteral(" (") + keys + u')');
    }
    return SafeExtractor::extract(update.archivePath, m_applicationFolder, m_claim);
}
