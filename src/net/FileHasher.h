#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// BLAKE2b-512 of a file that is still being written, computed on a thread of its own from what
// has already reached the file, so the download's thread spends no time hashing. The file is held
// open from the start: renaming it meanwhile does no harm.
class FileHasher
{
public:
    explicit FileHasher(const QString &path);
    ~FileHasher();
    FileHasher(const FileHasher &) = delete;
    FileHasher &operator=(const FileHasher &) = delete;

    // The first size bytes of the file are written (and flushed to the kernel).
    void grownTo(qint64 size);
    // The file ends after size bytes: done then receives their hash, or nothing if the file
    // could not be read, once, on the hashing thread (or on this one, if that is already known).
    // Nothing waits meanwhile: the caller's thread goes on answering.
    void finish(qint64 size, std::function<void(const QByteArray &)> done);

private:
    void run();

    QFile m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_target = 0;
    qint64 m_hashed = 0;
    bool m_stop = false;
    bool m_failed = false;
    std::function<void(const QByteArray &)> m_done;
    std::thread m_thread;
};
