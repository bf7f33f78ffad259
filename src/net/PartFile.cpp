/*
 * Looks after an archive's partial file and the side file holding the server's validator for it.
 * Both paths are settled at construction; keptForResume() then tells how much can be reused, the
 * partial file is opened to append or afresh, and complete() or discard() ends its life. A partial
 * file without a readable, non-empty validator is thrown away.
 */
#include "net/PartFile.h"

#include "util/FolderNames.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>

PartFile::PartFile(QString folder, const QString &archiveName)
    : m_folder(std::move(folder)), m_archiveName(archiveName)
{
    m_partName = FolderNames::spellingIn(m_folder, partName(archiveName));
    m_validatorName = FolderNames::spellingIn(m_folder, validatorName(archiveName));
    for (const QString &older : FolderNames::matchesIn(m_folder, archiveName))
        QFile::remove(QDir(m_folder).filePath(older));
}

QString PartFile::partName(const QString &archiveName)
{
    return archiveName + QStringLiteral(".part");
}

QString PartFile::validatorName(const QString &archiveName)
{
    return partName(archiveName) + QStringLiteral(".validator");
}

QString PartFile::path() const
{
    return QDir(m_folder).filePath(m_partName);
}

QString PartFile::validatorPath() const
{
    return QDir(m_folder).filePath(m_validatorName);
}

qint64 PartFile::keptForResume(qint64 piece, qint64 most, QByteArray *validator)
{
    QFile validatorFile;
    QFile part;
    if (Platform::openOwnFile(validatorFile, validatorPath(), Platform::OwnFileAccess::Read)) {
        *validator = validatorFile.read(4096).trimmed();
        if (!validator->isEmpty() &&
            Platform::openOwnFile(part, path(), Platform::OwnFileAccess::ReadWrite)) {
            // Rounds down to whole pieces: with a piece of 1024, 2500 bytes keep 2048 and the
            // resize cuts off the last 452. Less than one piece gives 0 and ends in discard().
            const qint64 whole = part.size() / piece * piece;
            if ((most < 0 || whole <= most) && part.resize(whole) && whole > 0)
                return whole;
        }
    }
    discard();
    validator->clear();
    return 0;
}

bool PartFile::openToAppend(QFile &file) const
{
    return Platform::openOwnFile(file, path(), Platform::OwnFileAccess::Append);
}

bool PartFile::openAfresh(QFile &file) const
{
    return Platform::openOwnFile(file, path(), Platform::OwnFileAccess::Replace);
}

// An empty validator is stored too, and makes the next keptForResume() start from zero.
void PartFile::keepValidator(const QByteArray &validator) const
{
    QFile file;
    if (Platform::openOwnFile(file, validatorPath(), Platform::OwnFileAccess::Replace))
        file.write(validator);
}

void PartFile::discard() const
{
    QFile::remove(path());
    QFile::remove(validatorPath());
}

bool PartFile::complete() const
{
    if (!Platform::replaceFile(path(), QDir(m_folder).filePath(m_archiveName)))
        return false;
    // Removed only after the replacement succeeded, so a failed one can still be resumed.
    QFile::remove(validatorPath());
    return true;
}
