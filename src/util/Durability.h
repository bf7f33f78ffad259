#pragma once

#include "util/Outcome.h"

#include <QSet>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Makes a set of freshly written files durable at the cost of those files alone, cheaper than
// flushing the whole file system, which would also wait for the downloaded archive and for other
// programs. Each file's writeback starts as soon as it is written, and a thread of its own waits
// for the files' data while the next ones are still being extracted: a flush costs most of its
// time in the disk's own cache flush, which a journalled file system does once for everything
// written so far, so the files that pile up during one wait are all flushed by the next. What is
// left for flushFiles() is the wait for the last of them; flushFolders() then syncs the folders
// that name them once they have their final names. Safe to call from several threads.
class Durability
{
public:
    // Waits until a file's data is on the disk; false when it cannot tell.
    using FlushFile = std::function<bool(const QString &path)>;

    // Files are written under root; folders between them and root may be new and are synced too.
    explicit Durability(QString root, FlushFile flushFile = {});
    ~Durability();
    Durability(const Durability &) = delete;
    Durability &operator=(const Durability &) = delete;

    // The file's bytes are all written: its writeback starts, and its flush is queued.
    void written(const QString &path);
    // Waits until every file written so far is on the disk; a failure for any of them fails it.
    Outcome flushFiles();
    Outcome flushFolders();

private:
    static Outcome failed();
    void flushInTurn();
    bool drain();

    QString m_root;
    FlushFile m_flushFile;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_pending;
    QSet<QString> m_folders;
    bool m_finishing = false;
    bool m_allFlushed = true;
    std::thread m_flusher;
};
