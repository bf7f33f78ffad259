#include "util/Durability.h"

#include "util/Platform.h"

Durability::Durability(QString root, FlushFile flushFile)
    : m_root(std::move(root)),
      m_flushFile(flushFile ? std::move(flushFile) : FlushFile(&Platform::flushFileData))
{
}

Durability::~Durability()
{
    drain();
}

void Durability::written(const QString &path)
{
    Platform::startWriteback(path);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.append(path);
        QString folder = path.left(path.lastIndexOf(u'/'));
        while (folder.size() >= m_root.size() && !m_folders.contains(folder)) {
            m_folders.insert(folder);
            folder = folder.left(folder.lastIndexOf(u'/'));
        }
        if (!m_flusher.joinable()) {
            m_finishing = false;
            m_flusher = std::thread(&Durability::flushInTurn, this);
        }
    }
    m_changed.notify_one();
}

// Takes whatever has piled up since the last turn: the first flush of a batch waits for the
// disk, the others then find their data already there. A file that cannot be opened while the
// extraction goes on may be one being written again under the same name (two entries that
// differ only in case): it is tried again once everything is written, and only then counts.
void Durability::flushInTurn()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    QStringList missed;
    for (;;) {
        m_changed.wait(lock, [this] { return m_finishing || !m_pending.isEmpty(); });
        const bool last = m_pending.isEmpty();
        if (last && missed.isEmpty())
            return;
        const QStringList batch = last ? std::exchange(missed, {}) : std::exchange(m_pending, {});
        lock.unlock();
        QStringList failed;
        for (const QString &file : batch)
            if (!m_flushFile(file))
                failed.append(file);
        lock.lock();
        if (last) {
            m_allFlushed = m_allFlushed && failed.isEmpty();
            return;
        }
        missed += failed;
    }
}

// Lets the flusher finish what is queued and end; true when every file since the last drain
// reached the disk.
bool Durability::drain()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
    }
    m_changed.notify_one();
    if (m_flusher.joinable())
        m_flusher.join();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_allFlushed, true);
}

Outcome Durability::failed()
{
    return Outcome::failure(ErrorKind::Disk,
                            QStringLiteral("No se pudieron asegurar los archivos en disco."));
}

Outcome Durability::flushFiles()
{
    return drain() ? Outcome::success() : failed();
}

Outcome Durability::flushFolders()
{
    QSet<QString> folders;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        folders = std::exchange(m_folders, {});
    }
    bool ok = true;
    for (const QString &folder : std::as_const(folders))
        ok = Platform::flushFolder(folder) && ok;
    return ok ? Outcome::success() : failed();
}
