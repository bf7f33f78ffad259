#include "util/Durability.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

void Durability::startWriteback(const QString &path)
{
#ifdef SYNC_FILE_RANGE_WRITE
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

void Durability::placed(const QString &path)
{
    m_files.append(path);
    QString folder = path.left(path.lastIndexOf(u'/'));
    while (folder.size() >= m_root.size() && !m_folders.contains(folder)) {
        m_folders.insert(folder);
        folder = folder.left(folder.lastIndexOf(u'/'));
    }
}

Outcome Durability::commit()
{
    bool ok = true;
    for (const QString &file : std::as_const(m_files))
        ok = syncPath(file, O_RDONLY) && ok;
    for (const QString &folder : std::as_const(m_folders))
        ok = syncPath(folder, O_RDONLY | O_DIRECTORY) && ok;
    m_files.clear();
    m_folders.clear();
    return ok ? Outcome::success()
              : Outcome::failure(ErrorKind::Disk,
                                 QStringLiteral("No se pudieron asegurar los archivos en disco."));
}
