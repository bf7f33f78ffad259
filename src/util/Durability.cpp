#include "util/Durability.h"

#include "util/Platform.h"

void Durability::written(const QString &path)
{
    Platform::startWriteback(path);
    m_files.append(path);
    QString folder = path.left(path.lastIndexOf(u'/'));
    while (folder.size() >= m_root.size() && !m_folders.contains(folder)) {
        m_folders.insert(folder);
        folder = folder.left(folder.lastIndexOf(u'/'));
    }
}

Outcome Durability::failed()
{
    return Outcome::failure(ErrorKind::Disk,
                            QStringLiteral("No se pudieron asegurar los archivos en disco."));
}

Outcome Durability::flushFiles()
{
    bool ok = true;
    for (const QString &file : std::as_const(m_files))
        ok = Platform::flushFileData(file) && ok;
    m_files.clear();
    return ok ? Outcome::success() : failed();
}

Outcome Durability::flushFolders()
{
    bool ok = true;
    for (const QString &folder : std::as_const(m_folders))
        ok = Platform::flushFolder(folder) && ok;
    m_folders.clear();
    return ok ? Outcome::success() : failed();
}
