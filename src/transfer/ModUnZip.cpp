#include "transfer/ModUnZip.h"

#include "transfer/signature/Minisign.h"
#include "transfer/extract/SafeExtractor.h"

#include <QDir>
#include <QFileInfo>

ModUnZip::ModUnZip(QString applicationFolder, QString publicKey, WarningBox warn)
    : m_applicationFolder(std::move(applicationFolder)), m_publicKey(std::move(publicKey)),
      m_warn(std::move(warn))
{
}

Outcome ModUnZip::Unzip(const QString &archiveName, const QByteArray &knownBlake2b)
{
    // By its place in the application folder, where the download put it: the process's current
    // folder is wherever the player started the program from.
    const QString archivePath = QDir(m_applicationFolder).filePath(archiveName);
    // The download put plain files here; a link at either place is not ours to follow.
    const QFileInfo archive(archivePath);
    if (!archive.isFile() || archive.isSymLink())
        return Outcome::failure(ErrorKind::Archive,
                                QStringLiteral("No se encuentra el archivo %1.").arg(archiveName));

    const QString signaturePath = archivePath + QStringLiteral(".minisig");
    const Minisign::Verdict verdict =
        QFileInfo(signaturePath).isSymLink()
            ? Minisign::Verdict::SignatureMissing
            : Minisign::verifyFile(m_publicKey, archivePath, signaturePath, archiveName,
                                   knownBlake2b);
    if (verdict == Minisign::Verdict::ArchiveUnreadable)
        return Outcome::failure(ErrorKind::Archive, Minisign::describe(verdict));
    if (verdict != Minisign::Verdict::Authentic) {
        // The one failure the player is told about at once: the archive may be hostile.
        const QString why = Minisign::describe(verdict);
        if (m_warn)
            m_warn(QStringLiteral("Unzip: ") + why);
        return Outcome::failure(ErrorKind::Signature, why);
    }
    return SafeExtractor::extract(archivePath, m_applicationFolder);
}
