/*
 * Keeps a uniquely named directory under the system's temporary path and resolves relative names
 * against it for writing, reading and listing.
 */
#include "TempFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

TempFolder::TempFolder() : m_dir(QDir::tempPath() + QStringLiteral("/soraveller-test-XXXXXX")) {}

QString TempFolder::filePath(const QString &relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

void TempFolder::write(const QString &relative, const QByteArray &bytes) const
{
    const QString target = filePath(relative);
    // Opening a file does not create its parent folders, so they are made first.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray TempFolder::read(const QString &relative) const
{
    QFile file(filePath(relative));
    // A missing file and an empty one both read as empty; exists() tells them apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempFolder::exists(const QString &relative) const
{
    return QFileInfo::exists(filePath(relative));
}

QStringList TempFolder::listing() const
{
    QStringList out;
    QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                      QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(m_dir.path());
    while (it.hasNext())
        out << root.relativeFilePath(it.next());
    // The iterator promises no order, and two listings of an unchanged folder must compare equal.
    out.sort();
    return out;
}
