#include "FolderCheck.h"

#include "ArchiveCheck.h"
#include "ServerFolder.h"
#include "transfer/ServerLayout.h"
#include "transfer/signature/Minisign.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

// The size a signature file names, whether or not it verifies: check reports the mismatch by
// itself, so the operator sees which of the two changed.
std::optional<qint64> signedSizeOf(const QString &signaturePath)
{
    QFile file(signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto signature = Minisign::parseSignature(file.read(64 * 1024));
    return signature ? Minisign::signedSize(signature->trustedComment) : std::nullopt;
}

} // namespace

FolderCheck::FolderCheck(ToolOutput::Lines out, ToolOutput::Progress progress,
                         QString publicKeyText)
    : m_out(std::move(out)), m_progress(std::move(progress)),
      m_publicKeyText(std::move(publicKeyText))
{
}

Outcome FolderCheck::run(const QString &serverFolder)
{
    const QDir folder(serverFolder);
    if (!QFile::exists(folder.filePath(ServerLayout::countName())))
        return Outcome::failure(ErrorKind::Config,
                                ServerLayout::countName() + QStringLiteral(" is missing"));
    qint64 count = 0;
    const Outcome counted = ServerFolder::readCount(serverFolder, &count);
    if (!counted.ok())
        return counted;

    int faults = 0;
    for (qint64 i = 0; i < count; ++i) {
        const QString name = ServerLayout::archiveName(double(i));
        const Outcome verdict = checkArchive(name, folder.filePath(name));
        if (verdict.ok()) {
            m_out(name + QStringLiteral(": ok"));
        } else {
            ++faults;
            m_out(name + QStringLiteral(": FAULT: ") + verdict.message);
        }
    }
    m_out(QStringLiteral("%1: %2; %3 fault(s).").arg(ServerLayout::countName()).arg(count).arg(faults));
    return faults == 0
               ? Outcome::success()
               : Outcome::failure(ErrorKind::Signature, QStringLiteral("%1 fault(s)").arg(faults));
}

Outcome FolderCheck::checkArchive(const QString &name, const QString &path) const
{
    if (!QFileInfo::exists(path))
        return Outcome::failure(ErrorKind::Config, QStringLiteral("missing"));
    const std::optional<qint64> signedSize = signedSizeOf(ServerLayout::signatureName(path));
    const qint64 size = QFileInfo(path).size();
    if (signedSize && *signedSize != size)
        return Outcome::failure(
            ErrorKind::Signature,
            QStringLiteral("signed for %1 bytes, the file has %2").arg(*signedSize).arg(size));
    return ArchiveCheck::verdict(m_publicKeyText, path, name, m_progress);
}
